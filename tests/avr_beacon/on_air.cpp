/*
 * Splits a log of Si5351 register writes into transmissions and judges each against an
 * expectation. The log is cut at the output-enable writes; for each PLL A write in a transmission,
 * CLK0's frequency is worked out from the register file kept with that write, matched to the
 * nearest of four tones and compared with the expected symbol and start time. Verdicts rest on
 * integer arithmetic, with floating point only in reported figures. Transmissions hold pointers
 * into the log, so the vector must outlive them and not reallocate.
 */
#include "on_air.h"

#include "wspr/wspr.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace {

// Signed, because a tone's offset or a write's lateness can be below zero, which u128 cannot hold.
__extension__ typedef __int128 i128;

// A uint8_t would stream as a character, so callers wrap such values in int{}.
template <typename... T>
std::string text(const T &...parts)
{
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

// A divider's ratio from its eight registers at base: (P1 + 512 + P2 / P3) / 128.
ratio divider(const std::array<uint8_t, 256> &r, unsigned base)
{
    const uint32_t p1 = (r[base + 2] & 3u) << 16 | r[base + 3] << 8 | r[base + 4];
    const uint32_t p2 = (r[base + 5] & 15u) << 16 | r[base + 6] << 8 | r[base + 7];
    const uint32_t p3 = (r[base + 5] >> 4) << 16 | r[base] << 8 | r[base + 1];
    // Multiplying through by P3 keeps the ratio in integers: P1 = 4096, P2 = 0, P3 = 1 gives 4608
    // / 128 = 36. P3 = 0 gives a zero denominator.
    return ratio{u128{p1 + 512} * p3 + p2, u128{128} * p3};
}

i128 magnitude(i128 x)
{
    return x < 0 ? -x : x;
}

// Whether a tone's error, over scale, is within e's tolerance of the tone, ideal over scale.
bool within_tolerance(const expectation &e, i128 error, i128 scale, i128 ideal)
{
    // The error and the ideal share one scale, so it cancels here; only the absolute limit below
    // needs it. At 14097100 Hz, 50 ppb is about 705 mHz.
    if (e.tone_ppb != 0)
        return error * 1000000000 <= i128{e.tone_ppb} * ideal;
    return error <= i128{e.tone_millihz} * scale;
}

}  // namespace

std::vector<transmission> transmissions(const std::vector<chip_write> &writes)
{
    std::vector<transmission> found;
    bool open = false;
    for (const chip_write &w : writes) {
        const bool outputs = w.reg == OUTPUT_ENABLE && w.data.size() == 1;
        // A second 0xFE while one is open starts another transmission and leaves the earlier one's
        // off null, which check() reports.
        if (outputs && w.data[0] == 0xFE) {
            found.push_back(transmission{&w, {}, {}, nullptr});
            open = true;
        } else if (open && outputs && (w.data[0] & 1) != 0) {
            // Bit 0 set disables CLK0, so any such value ends the transmission, not just 0xFF.
            found.back().off = &w;
            open = false;
        } else if (open && w.reg == PLL_A && w.data.size() == 8) {
            found.back().tones.push_back(&w);
        } else if (open) {
            // This also catches PLL A writes that are not eight bytes long, and output-enable
            // values other than 0xFE that leave CLK0 on.
            found.back().others.push_back(&w);
        }
    }
    return found;
}

std::array<uint8_t, SYMBOLS> station_symbols(const char *callsign, const char *locator, int dbm)
{
    char aligned[6];
    if (wspr_align_call(callsign, aligned) != WSPR_ACCEPTED)
        throw std::invalid_argument(std::string("no callsign: ") + callsign);
    uint8_t coded[SYMBOLS];
    std::array<uint8_t, SYMBOLS> symbols{};
    // The order matters: interleaving moves the coded bits to their final places, and the sync
    // pattern is then merged in by position.
    wspr_fec(wspr_message(aligned, locator, static_cast<uint8_t>(dbm)), coded);
    wspr_interleave(coded, symbols.data());
    wspr_add_sync(symbols.data());
    return symbols;
}

ratio ideal_tone_millihz(uint32_t dial_hz, uint32_t offset_hz, unsigned k)
{
    // In mHz times 256: (dial + offset) * 1000, less 1.5 spacings of 375000 / 256, plus k.
    const i128 centre = (i128{dial_hz} + offset_hz) * 1000 * 256;
    // For 14097100 Hz in all, tone 0 lies 562500 / 256 = 2197.265625 mHz below the centre and tone
    // 3 as far above it.
    return reduced_ratio(static_cast<u128>(centre - 562500 + i128{375000} * k), 256);
}

ratio clk0_millihz(const std::array<uint8_t, 256> &r, ratio crystal_hz)
{
    const ratio pll = divider(r, PLL_A);
    const ratio multisynth = divider(r, MULTISYNTH_0);
    const unsigned r_div = r[MULTISYNTH_0 + 2] >> 4 & 7;
    if (pll.den == 0 || multisynth.num == 0)
        return ratio{0, 1};
    // The shift applies to the whole denominator, so R divides the output by 2 to the power r_div.
    return reduced_ratio(crystal_hz.num * 1000 * pll.num * multisynth.den,
                         crystal_hz.den * pll.den * multisynth.num << r_div);
}

std::vector<std::string> check(const transmission &tx, const expectation &e,
                               const cpu_clock &clock, worst_case *worst)
{
    std::vector<std::string> problems;
    const std::string where = "transmission at " + seconds_text(e.second1) + ", ";
    if (tx.tones.size() != SYMBOLS)
        problems.push_back(text(where, tx.tones.size(), " symbols"));

    // Times in thirds of a ns: symbol k starts k * 8192 / 12000 s = k * 2048000000 / 3 ns after
    // second 1.
    const auto thirds = [&clock](uint64_t cycle) { return 3 * i128{clock.time_of(cycle).count()}; };
    const i128 start = 3 * i128{e.second1.count()};
    const i128 allowed = 3 * i128{e.timing.count()};
    // Surplus tones are reported by the count above but not compared, since e.symbols has no entry
    // for them.
    for (unsigned k = 0; k < std::min<std::size_t>(tx.tones.size(), SYMBOLS); ++k) {
        const chip_write &w = *tx.tones[k];
        const ratio f = clk0_millihz(w.registers, e.crystal_hz);
        // The tone nearest f (tones 1.46 Hz apart are only 100 ppb apart on 20 m): f's distance
        // above tone 0 in spacings of 375000 / 256 mHz, rounded. Then f's error from that tone,
        // in mHz over scale.
        const ratio tone0 = ideal_tone_millihz(e.dial_hz, e.offset_hz, 0);
        const i128 above = (static_cast<i128>(f.num * tone0.den) - static_cast<i128>(tone0.num * f.den)) * 256;
        const i128 unit = i128{375000} * static_cast<i128>(f.den * tone0.den);
        // Division truncates toward zero, so each sign is rounded on its magnitude. A frequency
        // 3000 mHz above tone 0 is 2.048 spacings up, hence tone 2.
        const i128 steps = above < 0 ? -((-above + unit / 2) / unit) : (above + unit / 2) / unit;
        // Clamped before narrowing to int; a frequency far outside the four tones is then rejected
        // by the tolerance test.
        int tone = steps < 0 ? 0 : steps > 3 ? 3 : static_cast<int>(steps);
        const ratio ideal = ideal_tone_millihz(e.dial_hz, e.offset_hz, static_cast<unsigned>(tone));
        const i128 error = magnitude(static_cast<i128>(f.num * ideal.den) - static_cast<i128>(ideal.num * f.den));
        const i128 scale = static_cast<i128>(f.den * ideal.den);
        const i128 ideal_scaled = static_cast<i128>(ideal.num * f.den);  // the ideal over scale
        const bool near = within_tolerance(e, error, scale, ideal_scaled);
        // Recorded even for a tone out of tolerance, and never reset here, so one worst_case can
        // gather several transmissions.
        if (worst != nullptr)
            worst->tone_ppb = std::max(worst->tone_ppb, static_cast<double>(error) * 1e9
                                                            / static_cast<double>(ideal_scaled));
        if (!near)
            tone = -1;
        if (tone < 0)
            problems.push_back(text(where, "symbol ", k, ": CLK0 at ", f.value() / 1000,
                                    " Hz is near no tone"));
        else if (tone != e.symbols[k])
            problems.push_back(text(where, "symbol ", k, ": tone ", tone, ", expected ",
                                    int{e.symbols[k]}));

        const i128 due = start + i128{2048000000} * k;
        const i128 from = thirds(w.start) - due, to = thirds(w.end) - due;
        if (magnitude(from) > allowed || magnitude(to) > allowed)
            problems.push_back(text(where, "symbol ", k, " written from ",
                                    seconds_text(clock.time_of(w.start)), " to ",
                                    seconds_text(clock.time_of(w.end))));
        if (worst != nullptr) {
            // Earliness is taken from the write's start and lateness from its end, in whole ns.
            worst->early = std::max(worst->early, true_time(static_cast<int64_t>(-from / 3)));
            worst->late = std::max(worst->late, true_time(static_cast<int64_t>(to / 3)));
        }
    }
    // tx.on must not be null; transmissions() sets it on every entry.
    if (magnitude(thirds(tx.on->start) - start) > allowed)
        problems.push_back(text(where, "CLK0 on at ", seconds_text(clock.time_of(tx.on->start))));
    if (tx.off == nullptr) {
        problems.push_back(where + "CLK0 never off");
    } else {
        // One period after the last symbol's start: 162 * 2048000000 / 3 ns = 110.592 s after
        // second 1.
        const i128 end = start + i128{2048000000} * SYMBOLS;
        if (magnitude(thirds(tx.off->start) - end) > allowed)
            problems.push_back(text(where, "CLK0 off at ",
                                    seconds_text(clock.time_of(tx.off->start))));
    }
    std::transform(tx.others.begin(), tx.others.end(), std::back_inserter(problems),
                   [&where](const chip_write *w) {
                       return text(where, "a write to register ", int{w->reg});
                   });
    return problems;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &line : lines)
        all += line + "\n";
    return all;
}

std::string seconds_text(true_time t)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f s", static_cast<double>(t.count()) / 1e9);
    return buffer;
}
