#include "internal.h"

namespace {

enum : uint32_t { SLOT_SECONDS = 120, NONE = 0xFFFFFFFFu };
enum : uint16_t { DAY_SLOTS = 720 };

// The coordinated cycle's bands by the slot's even minute within it, 0 to 18, as the bands'
// indexes: 160m 80m 60m 40m 30m 20m 17m 15m 12m 10m.
const uint8_t CYCLE[10] BEACON_PROGMEM = {2, 3, 4, 6, 7, 8, 9, 10, 11, 12};
enum : uint8_t { BAND_60M = 4, BAND_60M_EU = 5 };

// The draws: a value of the seed and a key (a window's or a slot's number), the key first
// multiplied by 2^32 / golden ratio so that neighbouring keys start far apart, then mixed by
// MurmurHash3's 32-bit finaliser, in which every input bit moves every output bit. The seed
// is read here, not by each caller.
__attribute__((noinline)) uint32_t draw(const beacon_schedule *schedule, uint32_t key)
{
    uint32_t x = schedule->seed ^ key * 0x9E3779B9u;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    return x ^ x >> 16;
}

uint8_t list_length(const beacon_settings *s)
{
    uint8_t n = 0;
    while (n < BEACON_LIST_MOST && s->bands[n] != BEACON_LIST_END)
        ++n;
    return n;
}

// The list's entry for a slot whose place in the coordinated cycle is cycle (0 to 9, its even
// minute within the 20 over 2), or BEACON_LIST_END when coordinated hopping gives it a band
// the list does not hold. The 60 m slot is taken by 60m or by 60m-eu, whichever the list
// holds first.
uint8_t entry_for(const beacon_settings *s, const beacon_schedule *schedule, uint8_t cycle)
{
    const uint8_t n = list_length(s);
    if (s->hopping != BEACON_HOPPING_COORDINATED)
        return n != 0 ? s->bands[schedule->turn % n] : static_cast<uint8_t>(BEACON_LIST_END);
    const uint8_t band = beacon_flash_byte(&CYCLE[cycle]);
    for (uint8_t i = 0; i < n; ++i) {
        const uint8_t b = beacon_entry_band(s->bands[i]);
        if (b == band || (band == BAND_60M && b == BAND_60M_EU))
            return s->bands[i];
    }
    return BEACON_LIST_END;
}

// The slots in a window of the percentage: round(100 / percent), 100 for 1 %, 5 for 20 %,
// 1 from 67 % up.
uint8_t window_slots(uint8_t percent)
{
    return static_cast<uint8_t>((200u + percent) / (2u * percent));
}

// Of count slots from the one at place cycle of the coordinated cycle on: how many the band
// rules allow; or, for pick below that, how far the pick-th of them is from the first. Inlined
// in both its calls, where the count's pick is a constant: smaller on AVR than one copy.
__attribute__((always_inline)) inline uint8_t allowed_in(const beacon_settings *s,
                                                         const beacon_schedule *schedule,
                                                         uint8_t cycle, uint8_t count, uint8_t pick)
{
    uint8_t allowed = 0;
    for (uint8_t k = 0; k < count; ++k) {
        if (entry_for(s, schedule, cycle) != BEACON_LIST_END && allowed++ == pick)
            return k;
        if (++cycle == 10)
            cycle = 0;
    }
    return allowed;
}

// The slot the percentage sends in the window that holds slot number n (slots counted from
// second 0 in 2 minutes, a day 720 of them): its number, or NONE when the band rules allow
// none of the window's slots. *end is the first slot of the window after it.
// Kept out of line, where one call is smaller than the code inlined in beacon_schedule_next.
__attribute__((noinline)) uint32_t drawn_in_window(const beacon_settings *s,
                                                   const beacon_schedule *schedule, uint32_t n,
                                                   uint32_t *end)
{
    const uint8_t w = window_slots(s->percent);
    const uint16_t of_day = static_cast<uint16_t>(n % DAY_SLOTS);
    const uint16_t window = of_day / w;
    const uint16_t start = static_cast<uint16_t>(window * w);
    const uint32_t day = n - of_day;
    const uint32_t first = day + start;
    // The day's last window is cut short at midnight.
    const uint8_t slots = static_cast<uint8_t>(start + w > DAY_SLOTS ? DAY_SLOTS - start : w);
    *end = first + slots;
    // Days are whole cycles of 10 slots.
    const uint8_t cycle = static_cast<uint8_t>(start % 10);
    const uint8_t allowed = allowed_in(s, schedule, cycle, slots, 0xFF);
    if (allowed == 0)
        return NONE;
    // Windows are numbered over all days, even keys; slots' offsets take the odd ones.
    const uint8_t pick = static_cast<uint8_t>(draw(schedule, (day + window) * 2) % allowed);
    return first + allowed_in(s, schedule, cycle, slots, pick);
}

// All of *slot but its start for slot number n, its band, filter and offset: returns the list's
// entry for it, or BEACON_LIST_END when the band rules give it none.
uint8_t fill_slot(const beacon_settings *s, const beacon_schedule *schedule, uint32_t n,
                  beacon_slot *slot)
{
    // Each field is stored once: avr-gcc keeps both stores of a field set and set again.
    uint16_t offset = s->offset;
    if (s->offset_random == 1)
        offset = static_cast<uint16_t>(
            BEACON_OFFSET_RANDOM_LOW
            + draw(schedule, n * 2 + 1)
                  % (BEACON_OFFSET_RANDOM_HIGH - BEACON_OFFSET_RANDOM_LOW + 1));
    slot->offset = offset;
    const uint8_t cycle = static_cast<uint8_t>(n % 10);
    const uint8_t entry = entry_for(s, schedule, cycle);
    uint8_t band = beacon_flash_byte(&CYCLE[cycle]);
    uint8_t filter = 0;
    if (entry != BEACON_LIST_END) {
        band = beacon_entry_band(entry);
        filter = beacon_entry_filter(entry) & 7;
    }
    slot->band = band;
    slot->filter = filter;
    return entry;
}

// Whether every's minutes hold slot number n: counted in the day, or from second 0.
bool every_holds(const beacon_settings *s, const beacon_schedule *schedule, uint32_t n)
{
    return (schedule->by_day ? n % DAY_SLOTS : n) * 2 % s->every == 0;
}

}  // namespace

uint8_t beacon_filter_pins(uint8_t filters, uint8_t filter)
{
    if (filters == BEACON_FILTERS_BINARY)
        return static_cast<uint8_t>(filter & 7);
    return filter != 0 ? static_cast<uint8_t>(1u << (filter - 1)) : 0;
}

uint8_t beacon_coordinated_band(uint32_t second)
{
    const uint8_t minute = static_cast<uint8_t>(second / 60 % 20);
    return minute % 2 == 0 ? beacon_flash_byte(&CYCLE[minute / 2])
                           : static_cast<uint8_t>(BEACON_LIST_END);
}

// FNV-1a over the callsign's bytes (offset basis 2166136261, prime 16777619), then the
// timer's bits.
uint32_t beacon_seed(const char *call, uint16_t timer)
{
    uint32_t h = 2166136261u;
    for (uint8_t i = 0; i < 7 && call[i] != '\0'; ++i)
        h = (h ^ static_cast<uint8_t>(call[i])) * 16777619u;
    return h ^ timer;
}

void beacon_schedule_init(struct beacon_schedule *schedule, uint32_t seed, uint8_t by_day)
{
    schedule->seed = seed;
    schedule->turn = 0;
    schedule->by_day = by_day;
}

enum beacon_slot_state beacon_schedule_slot(const struct beacon_settings *s,
                                            const struct beacon_schedule *schedule,
                                            uint32_t start, struct beacon_slot *slot)
{
    slot->start = start;
    const uint32_t n = start / SLOT_SECONDS;
    const uint8_t entry = fill_slot(s, schedule, n, slot);
    if (s->percent == 0 && !every_holds(s, schedule, n))
        return BEACON_SLOT_EVERY;
    if (entry == BEACON_LIST_END)
        return BEACON_SLOT_BAND;
    uint32_t end;
    if (s->percent != 0 && drawn_in_window(s, schedule, n, &end) != n)
        return BEACON_SLOT_WINDOW;
    return BEACON_SLOT_SENT;
}

uint8_t beacon_schedule_next(const struct beacon_settings *s,
                             const struct beacon_schedule *schedule, uint32_t from,
                             struct beacon_slot *slot)
{
    uint32_t n = (from + SLOT_SECONDS - 1) / SLOT_SECONDS;
    // A day and the longest window: time for every window of a day's pattern to come round.
    // Counted in 16 bits, which hold how far n is from last either way.
    for (const uint16_t last = static_cast<uint16_t>(n + DAY_SLOTS + 100);
         static_cast<int16_t>(static_cast<uint16_t>(last - n)) > 0;) {
        uint32_t next = n + 1;
        if (s->percent != 0) {
            // One window at a time: its drawn slot, which the band rules allow, is sent if it is
            // still to come. NONE is not: slot numbers, seconds over 120, stay far below 2^31,
            // and so NONE - n is negative.
            const uint32_t drawn = drawn_in_window(s, schedule, n, &next);
            if (static_cast<int32_t>(drawn - n) < 0) {
                n = next;
                continue;
            }
            n = drawn;
        } else if (!every_holds(s, schedule, n)) {
            n = next;
            continue;
        }
        if (fill_slot(s, schedule, n, slot) != BEACON_LIST_END) {
            slot->start = n * SLOT_SECONDS;
            return 1;
        }
        n = next;
    }
    return 0;
}

void beacon_schedule_sent(const struct beacon_settings *s, struct beacon_schedule *schedule)
{
    const uint8_t n = list_length(s);
    // In 8 bits: the turn stays below the list's longest, so one more never wraps.
    if (s->hopping == BEACON_HOPPING_LIST && n != 0)
        schedule->turn = static_cast<uint8_t>(static_cast<uint8_t>(schedule->turn + 1) % n);
}
