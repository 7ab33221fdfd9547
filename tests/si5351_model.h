// An independent model of the clock generator's arithmetic for the tests: exact rationals
// over 128-bit integers, the Farey neighbours that certify a nearest fraction, the dividers
// a tone plan must choose, and the register layout read back the other way round.
#ifndef WSPR_TESTS_SI5351_MODEL_H
#define WSPR_TESTS_SI5351_MODEL_H

#include <concepts>
#include <cstdint>

namespace model {

// A signed 128-bit integer in two's complement, written out because 32-bit targets have no
// built-in one: enough for products of a 64-bit value and two 20-bit ones with room to spare.
class wide {
public:
    constexpr wide() = default;
    // Converts implicitly, as a built-in integer would.
    template <std::integral T>
    // cppcheck-suppress noExplicitConstructor
    constexpr wide(T v)  // NOLINT(google-explicit-constructor)
        : high_(v < 0 ? ~uint64_t{0} : 0), low_(static_cast<uint64_t>(v))
    {
    }

    // The low bits, as a built-in integer conversion keeps them.
    template <std::integral T>
    explicit constexpr operator T() const
    {
        return static_cast<T>(low_);
    }
    explicit operator double() const
    {
        const wide m = negative() ? -*this : *this;
        const double d = static_cast<double>(m.high_) * 18446744073709551616.0 + static_cast<double>(m.low_);
        return negative() ? -d : d;
    }

    friend constexpr wide operator+(wide x, wide y)
    {
        const uint64_t low = x.low_ + y.low_;
        return wide(x.high_ + y.high_ + (low < x.low_ ? 1 : 0), low);
    }
    friend constexpr wide operator-(wide x) { return wide(~x.high_, ~x.low_) + 1; }
    friend constexpr wide operator-(wide x, wide y) { return x + -y; }
    friend constexpr wide operator*(wide x, wide y)
    {
        // The low words' full product, then the cross terms, which only reach the high word.
        const uint64_t a = x.low_ >> 32, b = x.low_ & 0xFFFFFFFF, c = y.low_ >> 32, d = y.low_ & 0xFFFFFFFF;
        const uint64_t bd = b * d, ad = a * d, bc = b * c;
        const uint64_t middle = (bd >> 32) + (ad & 0xFFFFFFFF) + (bc & 0xFFFFFFFF);
        const uint64_t low = (middle << 32) | (bd & 0xFFFFFFFF);
        const uint64_t high = a * c + (ad >> 32) + (bc >> 32) + (middle >> 32);
        return wide(high + x.high_ * y.low_ + x.low_ * y.high_, low);
    }
    friend constexpr wide operator<<(wide x, int n)
    {
        if (n == 0)
            return x;
        if (n >= 64)
            return wide(x.low_ << (n - 64), 0);
        return wide(x.high_ << n | x.low_ >> (64 - n), x.low_ << n);
    }
    // Truncating division, as the built-in types divide, by shifting and subtracting.
    friend constexpr wide operator/(wide x, wide y)
    {
        wide q, r;
        divide(x, y, q, r);
        return q;
    }
    friend constexpr wide operator%(wide x, wide y)
    {
        wide q, r;
        divide(x, y, q, r);
        return r;
    }

    friend constexpr bool operator==(wide x, wide y) { return x.high_ == y.high_ && x.low_ == y.low_; }
    friend constexpr bool operator<(wide x, wide y)
    {
        return x.high_ != y.high_ ? static_cast<int64_t>(x.high_) < static_cast<int64_t>(y.high_)
                                  : x.low_ < y.low_;
    }
    friend constexpr bool operator>(wide x, wide y) { return y < x; }
    friend constexpr bool operator<=(wide x, wide y) { return !(y < x); }
    friend constexpr bool operator>=(wide x, wide y) { return !(x < y); }

private:
    constexpr wide(uint64_t high, uint64_t low) : high_(high), low_(low) {}
    constexpr bool negative() const { return static_cast<int64_t>(high_) < 0; }

    static constexpr void divide(wide x, wide y, wide &quotient, wide &remainder)
    {
        const bool negative_x = x.negative(), negative_y = y.negative();
        const wide n = negative_x ? -x : x, d = negative_y ? -y : y;
        wide q, r;
        if (n.high_ == 0 && d.high_ == 0) {
            q = wide(0, n.low_ / d.low_);
            r = wide(0, n.low_ % d.low_);
        } else {
            for (int bit = 127; bit >= 0; --bit) {
                r = r << 1;
                r.low_ |= (bit >= 64 ? n.high_ >> (bit - 64) : n.low_ >> bit) & 1;
                if (r >= d) {
                    r = r - d;
                    if (bit >= 64)
                        q.high_ |= uint64_t{1} << (bit - 64);
                    else
                        q.low_ |= uint64_t{1} << bit;
                }
            }
        }
        quotient = negative_x != negative_y ? -q : q;
        remainder = negative_x ? -r : r;
    }

    uint64_t high_ = 0, low_ = 0;
};

constexpr int64_t LIMIT = 1048575;  // the largest denominator, 2^20 - 1

inline int64_t gcd(int64_t a, int64_t b)
{
    if (a < 0)
        a = -a;
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// x with 0 < x < m and a x = 1 (mod m), for a and m coprime, m > 1.
inline int64_t inverse(int64_t a, int64_t m)
{
    int64_t old_r = a % m, r = m, old_s = 1, s = 0;
    while (r != 0) {
        const int64_t q = old_r / r;
        int64_t t = old_r - q * r;
        old_r = r;
        r = t;
        t = old_s - q * s;
        old_s = s;
        s = t;
    }
    return (old_s % m + m) % m;
}

// The neighbours of b / c (reduced, 0 <= b < c <= LIMIT) in the Farey sequence of order
// LIMIT, l / m below and u / v above: b m - l c = 1 and u c - b v = 1, with m and v as
// large as the limit allows. No fraction of denominator up to LIMIT lies between them.
struct neighbours {
    int64_t l, m, u, v;
};

inline neighbours farey_neighbours(int64_t b, int64_t c)
{
    if (c == 1)
        return neighbours{-1, LIMIT, 1, LIMIT};
    const int64_t m0 = inverse(b, c);
    const int64_t v0 = c - m0;
    const int64_t m = m0 + (LIMIT - m0) / c * c;
    const int64_t v = v0 + (LIMIT - v0) / c * c;
    return neighbours{(b * m - 1) / c, m, (1 + b * v) / c, v};
}

// Whether whole + b / c, with c <= LIMIT, is a nearest fraction of denominator at most
// LIMIT to num / den (ties included): its Farey neighbours are the closest fractions on
// either side, so it is nearest exactly when num / den lies between the midpoints towards
// them.
inline bool is_nearest(uint64_t num, uint64_t den, int64_t whole, int64_t b, int64_t c)
{
    if (c < 1 || c > LIMIT || b < 0 || b >= c)
        return false;
    const int64_t g = gcd(b, c);
    b /= g;
    c /= g;
    const neighbours n = farey_neighbours(b, c);
    // x = num / den - whole; is 2 x >= l / m + b / c, and 2 x <= b / c + u / v?
    const wide x = wide{num} - wide{whole} * den;
    return 2 * x * n.m * c >= (wide{n.l} * c + wide{b} * n.m) * den
        && 2 * x * n.v * c <= (wide{b} * n.v + wide{n.u} * c) * den;
}

// |a + b / c - num / den| * den as the fraction numerator / c.
struct error {
    wide numerator;
    wide c;
};

inline error distance(uint64_t num, uint64_t den, int64_t a, int64_t b, int64_t c)
{
    const wide e = (wide(a) * c + b) * den - wide(num) * c;
    return error{e < 0 ? -e : e, c};
}

inline bool operator<(const error &x, const error &y)
{
    return x.numerator * y.c < y.numerator * x.c;
}

inline bool operator==(const error &x, const error &y)
{
    return x.numerator * y.c == y.numerator * x.c;
}

// The least distance from num / den to any b / c over every c from 1 to LIMIT, by trying
// each c with the b nearest to its multiple of the fractional part: the remainder of r c
// over den is carried from one c to the next, so no step divides.
inline error nearest_by_search(uint64_t num, uint64_t den)
{
    const uint64_t r = num % den;
    uint64_t t = 0;  // r c mod den
    error best{r, 1};
    for (int64_t c = 1; c <= LIMIT; ++c) {
        t += r;
        if (t >= den)
            t -= den;
        const uint64_t e = t < den - t ? t : den - t;
        if (wide{e} * best.c < best.numerator * c)
            best = error{e, c};
    }
    return best;
}

// 64-bit values from a fixed seed (SplitMix64), so that every run tries the same ratios.
struct splitmix {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = state += 0x9E3779B97F4A7C15u;
        z = (z ^ z >> 30) * 0xBF58476D1CE4E5B9u;
        z = (z ^ z >> 27) * 0x94D049BB133111EBu;
        return z ^ z >> 31;
    }
};

// The dividers that a plan for tones f_0 .. f_last (in mHz times sd) must use, found by
// search: the least R = 2^r that lifts f_0 to 500 kHz, then the largest even d of the
// multisynth's range that keeps d R f_last at or below 900 MHz.
struct dividers {
    bool reachable;  // R and d found, with d >= 6 and d R f_0 >= 600 MHz
    int r;
    int d;
};

inline dividers dividers_for(wide f0, wide f_last, wide sd)
{
    const wide khz500 = wide{500000000} * sd, vco_low = wide{600000000000} * sd,
               vco_high = wide{900000000000} * sd;
    for (int r = 0; r <= 7; ++r) {
        if ((f0 << r) < khz500)
            continue;
        for (int d = 2048; d >= 2; d -= 2) {
            if (d * (f_last << r) <= vco_high)
                return dividers{d >= 6 && d * (f0 << r) >= vco_low, r, d};
        }
        return dividers{false, r, 0};
    }
    return dividers{false, 8, 0};
}

// The register parameters read back from an 8-byte block.
struct decoded {
    uint32_t p1, p2, p3;
    unsigned r_div, divby4;
};

inline decoded decode(const uint8_t *b)
{
    return decoded{
        static_cast<uint32_t>((b[2] & 3) << 16 | b[3] << 8 | b[4]),
        static_cast<uint32_t>((b[5] & 0xF) << 16 | b[6] << 8 | b[7]),
        static_cast<uint32_t>((b[5] >> 4) << 16 | b[0] << 8 | b[1]),
        static_cast<unsigned>(b[2] >> 4 & 7),
        static_cast<unsigned>(b[2] >> 2 & 3),
    };
}

// Whether the block programs a + b / c: P3 = c, 0 <= P2 < c, and (P1 + 512) c + P2 =
// 128 (a c + b), which is how the chip's P1 = 128 a + floor(128 b / c) - 512 and
// P2 = 128 b mod c add back up.
inline bool block_holds(const uint8_t *block, uint32_t a, uint32_t b, uint32_t c)
{
    const decoded d = decode(block);
    return d.p3 == c && d.p2 < c && d.divby4 == 0
        && (wide{d.p1} + 512) * c + d.p2 == 128 * (wide{a} * c + b);
}

}  // namespace model

#endif
