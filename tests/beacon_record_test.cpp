/*
 * Checks how the beacon's settings are kept as two copies of a checksummed record, and that a save
 * cut short at any byte loses nothing. Records are plain byte arrays here, and the tests play the
 * part of the EEPROM. beacon_record_load picks the copy to use, beacon_save_target builds the next
 * record and names the copy to overwrite, and beacon_save_step is then called until it returns 0.
 * It compares the copy with the target on each call, so the byte it hands out must be stored
 * before the next one.
 */
#include "beacon/beacon.h"
#include "beacon/internal.h"
#include "beacon_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using record = std::array<uint8_t, BEACON_RECORD_SIZE>;

// All bytes 0xFF, which beacon_record_read reports as empty and not as damaged.
record erased()
{
    record r;
    r.fill(0xFF);
    return r;
}

// The array starts uninitialised, so the comparisons of whole records below rely on
// beacon_record_write filling every byte.
record written(const beacon_settings &s, uint16_t sequence)
{
    record r;
    beacon_record_write(&s, sequence, r.data());
    return r;
}

// Each field differs from beacon_example, so a load that takes the wrong copy, or mixes two, shows
// up in beacon_same.
beacon_settings other_settings()
{
    beacon_settings s = beacon_example();
    // Five letters, the written NUL and the literal's own make 7 bytes, so nothing of the
    // example's longer call is left behind.
    std::memcpy(s.call, "K1ABC\0", 7);
    std::memcpy(s.locator, "FN42\0\0", 7);
    s.locator_gps = 1;
    s.power = 37;
    std::memcpy(s.bands, "\x6F\x00\x1C\x62\x47\x33\x25\x54", 8);
    s.hopping = BEACON_HOPPING_COORDINATED;
    s.percent = 100;
    s.offset = 1432;
    s.offset_random = 1;
    s.every = 60;
    s.source = BEACON_SOURCE_EDGE;
    s.holdover = 0;
    s.calibrate = 0;
    s.xtal_hz = 26999999;
    s.correction_ppb = -99999;
    s.drive_ma = 2;
    s.filters = BEACON_FILTERS_BINARY;
    s.settle_ms = 1000;
    return s;
}

}  // namespace

TEST(BeaconRecord, CrcKnownAnswer)
{
    const char check[] = "123456789";
    // 0x29B1 is the well-known check value of the CRC-16 with polynomial 0x1021 and initial value
    // 0xFFFF; over no bytes the initial value itself comes back.
    EXPECT_EQ(beacon_crc16(reinterpret_cast<const uint8_t *>(check), 9), 0x29B1);
    EXPECT_EQ(beacon_crc16(nullptr, 0), 0xFFFF);
}

// The layout, byte by byte, for the example's settings: version, sequence 0x1234 low byte
// first, the strings, the band list (20m alone), 1500 = 0x05DC, 25000000 = 0x017D7840, -2 in
// two's complement, settle 50, and the CRC of the first 48 bytes high byte first.
TEST(BeaconRecord, Layout)
{
    beacon_settings s = beacon_example();
    s.correction_ppb = -2;
    const record r = written(s, 0x1234);
    // The tests below change bytes by their offset here: 0 is the version, 3 to 9 the call with
    // its NUL, 19 to 26 the band list, 33 the source, and 48 and 49 the CRC.
    const std::vector<uint8_t> expected = {
        2,    0x34, 0x12, 'Q', 'A', '7', 'X', 'Y', 'Z', 0, 'J', 'N', '3', '9', 'W', 'E', 0,
        0,    27,   8,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xDC, 0x05, 0,
        10,   0,    10,   1,    0x40, 0x78, 0x7D, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 8, 0, 50, 0};
    ASSERT_EQ(expected.size(), size_t{BEACON_RECORD_SIZE - 2});
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.end() - 2), expected);
    const uint16_t crc = beacon_crc16(r.data(), BEACON_RECORD_SIZE - 2);
    EXPECT_EQ(r[BEACON_RECORD_SIZE - 2], crc >> 8);
    EXPECT_EQ(r[BEACON_RECORD_SIZE - 1], crc & 0xFF);
}

TEST(BeaconRecord, RoundTrip)
{
    for (const beacon_settings &s : {beacon_example(), other_settings()})
        for (uint16_t sequence : {0, 1, 0x7FFF, 0x8000, 0xFFFF}) {
            const record r = written(s, sequence);
            beacon_settings back{};
            uint16_t read_sequence = 0;
            ASSERT_EQ(beacon_record_read(r.data(), &back, &read_sequence), BEACON_RECORD_VALID);
            EXPECT_TRUE(beacon_same(back, s));
            // beacon_same skips the locator when both sides ask for the GPS square, as
            // other_settings does, so the stored text is compared by itself.
            EXPECT_EQ(std::memcmp(back.locator, s.locator, 7), 0);
            EXPECT_EQ(read_sequence, sequence);
        }
}

// Every change of one byte to any other value is caught, and writes nothing.
TEST(BeaconRecord, EverySingleByteChangeIsDamaged)
{
    const record good = written(other_settings(), 77);
    for (int at = 0; at < BEACON_RECORD_SIZE; ++at)
        for (int value = 0; value < 256; ++value) {
            if (value == good[at])
                continue;
            record r = good;
            r[at] = static_cast<uint8_t>(value);
            // Known values go in beforehand, so a read that fails but still writes to its outputs
            // is noticed.
            beacon_settings s = beacon_example();
            uint16_t sequence = 5;
            // This takes in the version byte changed to 0xFF: one erased byte does not make a
            // record empty.
            ASSERT_EQ(beacon_record_read(r.data(), &s, &sequence), BEACON_RECORD_DAMAGED)
                << at << " " << value;
            ASSERT_TRUE(beacon_same(s, beacon_example()));
            ASSERT_EQ(sequence, 5);
        }
}

namespace {

// A record with its CRC made right again after a change.
record resealed(record r)
{
    const uint16_t crc = beacon_crc16(r.data(), BEACON_RECORD_SIZE - 2);
    r[BEACON_RECORD_SIZE - 2] = static_cast<uint8_t>(crc >> 8);
    r[BEACON_RECORD_SIZE - 1] = static_cast<uint8_t>(crc);
    return r;
}

}  // namespace

TEST(BeaconRecord, EmptyOtherVersionAndRefusedSettings)
{
    beacon_settings s{};
    uint16_t sequence = 0;
    EXPECT_EQ(beacon_record_read(erased().data(), &s, &sequence), BEACON_RECORD_EMPTY);
    record zero{};
    EXPECT_EQ(beacon_record_read(zero.data(), &s, &sequence), BEACON_RECORD_DAMAGED);

    const record good = written(beacon_example(), 3);
    record r = good;
    // r is not set back between the three versions, since byte 0 is the one byte that changes;
    // resealed works on a copy.
    r[0] = 1;
    EXPECT_EQ(beacon_record_read(resealed(r).data(), &s, &sequence), BEACON_RECORD_DAMAGED);
    r[0] = 3;
    EXPECT_EQ(beacon_record_read(resealed(r).data(), &s, &sequence), BEACON_RECORD_DAMAGED);
    r[0] = 0;
    EXPECT_EQ(beacon_record_read(resealed(r).data(), &s, &sequence), BEACON_RECORD_DAMAGED);
    // The CRC holds but a setting is refused: the call without its NUL, no band, a second
    // band past the list's end, source 3.
    r = good;
    // Byte 9 is the NUL after QA7XYZ.
    r[9] = 'W';
    EXPECT_EQ(beacon_record_read(resealed(r).data(), &s, &sequence), BEACON_RECORD_DAMAGED);
    r = good;
    // Byte 19 is the first place of the band list, so the end mark there makes the list empty.
    r[19] = 0xFF;
    EXPECT_EQ(beacon_record_read(resealed(r).data(), &s, &sequence), BEACON_RECORD_DAMAGED);
    r = good;
    // Byte 20 already ends the list, so a band at byte 21 lies behind the end mark.
    r[21] = 7;
    EXPECT_EQ(beacon_record_read(resealed(r).data(), &s, &sequence), BEACON_RECORD_DAMAGED);
    r = good;
    r[33] = 3;
    EXPECT_EQ(beacon_record_read(resealed(r).data(), &s, &sequence), BEACON_RECORD_DAMAGED);
    // Resealing alone changes nothing.
    EXPECT_EQ(resealed(good), good);
}

namespace {

// A copy with a sequence is valid and the erased flag beside it is not looked at. loaded is the
// copy that must be chosen, 1 or 2, or 0 for none.
struct load_case {
    const char *what;
    std::optional<uint16_t> copy1, copy2;  // the sequence of a valid copy, or damaged
    bool erased1, erased2;                 // when not valid: erased rather than damaged
    uint8_t loaded;
};

}  // namespace

TEST(BeaconRecord, LoadTakesTheNewestValidCopy)
{
    // Sequences are compared by their difference modulo 65536, so 0 counts as one after 0xFFFF,
    // and 1 as three after 0xFFFE. A lead of up to 0x7FFF makes a copy the newer one. When both
    // are equal, copy 1 is taken.
    const load_case cases[] = {
        {"neither", {}, {}, true, true, 0},
        {"damaged both", {}, {}, false, false, 0},
        {"copy 1 alone", 4, {}, false, true, 1},
        {"copy 2 alone", {}, 4, true, false, 2},
        {"copy 2 damaged", 4, {}, false, false, 1},
        {"2 ahead", 4, 5, false, false, 2},
        {"1 ahead", 6, 5, false, false, 1},
        {"equal", 9, 9, false, false, 1},
        {"wrap: 0 after 0xFFFF", 0xFFFF, 0, false, false, 2},
        {"wrap: 1 after 0xFFFE", 1, 0xFFFE, false, false, 1},
        {"ahead by 0x7FFF", 0, 0x7FFF, false, false, 2},
        {"behind by 0x7FFF", 0x7FFF, 0, false, false, 1},
    };
    const beacon_settings in1 = beacon_example();
    const beacon_settings in2 = other_settings();
    record damaged = written(in1, 1);
    // One bit is flipped and the CRC left alone, so the copy is damaged but not erased.
    damaged[20] ^= 1;
    for (const load_case &c : cases) {
        SCOPED_TRACE(c.what);
        const record r1 = c.copy1 ? written(in1, *c.copy1) : c.erased1 ? erased() : damaged;
        const record r2 = c.copy2 ? written(in2, *c.copy2) : c.erased2 ? erased() : damaged;
        beacon_settings s = beacon_example();
        // Neither in1 (27) nor in2 (37) has power 0, so it shows whether a load wrote to s.
        s.power = 0;
        const beacon_loaded loaded = beacon_record_load(r1.data(), r2.data(), &s);
        EXPECT_EQ(loaded.copy, c.loaded);
        EXPECT_EQ(loaded.state[0], c.copy1    ? BEACON_RECORD_VALID
                                   : c.erased1 ? BEACON_RECORD_EMPTY
                                               : BEACON_RECORD_DAMAGED);
        EXPECT_EQ(loaded.state[1], c.copy2    ? BEACON_RECORD_VALID
                                   : c.erased2 ? BEACON_RECORD_EMPTY
                                               : BEACON_RECORD_DAMAGED);
        if (c.loaded == 0)
            EXPECT_EQ(s.power, 0);  // untouched
        else
            EXPECT_TRUE(beacon_same(s, c.loaded == 1 ? in1 : in2));

        // A save goes to the other copy, with the sequence after the loaded one's.
        record target;
        const uint8_t copy = beacon_save_target(r1.data(), r2.data(), &in2, target.data());
        // The loaded copy is not the one overwritten, so it is still there if the save is cut
        // short. With none loaded, copy 1 is used and its sequence is 1.
        EXPECT_EQ(copy, c.loaded == 1 ? 2 : 1);
        // The sum is an int, and the cast brings it back to 16 bits: 0xFFFF + 1 = 65536 becomes 0.
        const uint16_t after =
            c.loaded == 0 ? 1 : static_cast<uint16_t>(*(c.loaded == 1 ? c.copy1 : c.copy2) + 1);
        EXPECT_EQ(target, written(in2, after));
    }
}

namespace {

// Carries out a save of next over copies c1 and c2 a byte at a time, and at every step cuts
// the power with the byte in flight holding any value: the copies then load the settings
// that loaded before the save, or next, whole; after the last step, next.
void save_with_power_cuts(record c1, record c2, const beacon_settings &next)
{
    beacon_settings old{};
    // Without a valid copy beforehand, a cut may also leave nothing to load; with one, it may not.
    const bool had = beacon_record_load(c1.data(), c2.data(), &old).copy != 0;
    record target;
    const uint8_t copy = beacon_save_target(c1.data(), c2.data(), &next, target.data());
    ASSERT_TRUE(copy == 1 || copy == 2);
    // Only this copy changes during the save; the other keeps its bytes throughout.
    record &written_copy = copy == 1 ? c1 : c2;
    uint8_t offset = 0, value = 0;
    int steps = 0;
    while (beacon_save_step(written_copy.data(), target.data(), &offset, &value)) {
        ASSERT_LT(offset, BEACON_RECORD_SIZE);
        // The longest save takes 51 steps: the version erased, the 49 other bytes, and the version
        // written.
        ASSERT_LE(++steps, BEACON_RECORD_SIZE + 1) << "the save does not end";
        for (int in_flight = 0; in_flight < 256; ++in_flight) {
            written_copy[offset] = static_cast<uint8_t>(in_flight);
            beacon_settings s{};
            const beacon_loaded loaded = beacon_record_load(c1.data(), c2.data(), &s);
            if (loaded.copy == 0) {
                ASSERT_FALSE(had) << "step " << steps << " byte " << int{offset} << "=" << in_flight;
                continue;
            }
            ASSERT_TRUE((had && beacon_same(s, old)) || beacon_same(s, next))
                << "step " << steps << " byte " << int{offset} << "=" << in_flight;
        }
        // Puts the real value over the last trial byte before the next step compares the copy with
        // the target.
        written_copy[offset] = value;
    }
    EXPECT_EQ(written_copy, target);
    beacon_settings s{};
    EXPECT_NE(beacon_record_load(c1.data(), c2.data(), &s).copy, 0);
    EXPECT_TRUE(beacon_same(s, next));
}

}  // namespace

TEST(BeaconRecord, PowerCutAtAnyByteLeavesOldOrNewSettings)
{
    const beacon_settings a = beacon_example();
    const beacon_settings b = other_settings();
    beacon_settings c = a;
    c.power = 30;  // one byte apart from a
    record junk;
    // The first byte comes out as 11, which is not version 2, so this copy is refused, copy 2 is
    // loaded and the save goes over the junk.
    for (int i = 0; i < BEACON_RECORD_SIZE; ++i)
        junk[i] = static_cast<uint8_t>(i * 37 + 11);
    {
        SCOPED_TRACE("first save on erased EEPROM");
        save_with_power_cuts(erased(), erased(), a);
    }
    {
        SCOPED_TRACE("one saved, the other erased");
        save_with_power_cuts(written(a, 1), erased(), b);
    }
    {
        SCOPED_TRACE("both saved, copy 2 newer");
        save_with_power_cuts(written(a, 7), written(b, 8), c);
    }
    {
        SCOPED_TRACE("both saved, copy 1 newer, one byte's change");
        save_with_power_cuts(written(c, 9), written(b, 8), a);
    }
    {
        SCOPED_TRACE("sequence wraps");
        // Copy 2 is the newer with 0xFFFF, so the save writes sequence 0 into copy 1, and that has
        // to count as newer.
        save_with_power_cuts(written(b, 0xFFFE), written(a, 0xFFFF), b);
    }
    {
        SCOPED_TRACE("over a damaged copy");
        save_with_power_cuts(junk, written(b, 300), a);
    }
    {
        SCOPED_TRACE("the same settings again");
        // Equal settings still make a new record, here with sequence 4 over copy 1.
        save_with_power_cuts(written(a, 2), written(a, 3), a);
    }
}

TEST(BeaconRecord, SequenceWrapsToZero)
{
    const beacon_settings a = beacon_example();
    record c1 = written(a, 0xFFFF), c2 = erased(), target;
    EXPECT_EQ(beacon_save_target(c1.data(), c2.data(), &a, target.data()), 2);
    EXPECT_EQ(target, written(a, 0));
    // Storing the record in copy 2 makes it the newer one, 0 after 0xFFFF, so the next save goes
    // back to copy 1 with sequence 1.
    c2 = target;
    beacon_settings s{};
    EXPECT_EQ(beacon_record_load(c1.data(), c2.data(), &s).copy, 2);
    EXPECT_EQ(beacon_save_target(c1.data(), c2.data(), &a, target.data()), 1);
    EXPECT_EQ(target, written(a, 1));
}

// The steps a save takes: the version byte erased first when other bytes differ, the bytes
// that differ in order, the version last; none for a copy that already holds the record.
TEST(BeaconRecord, SaveSteps)
{
    const record target = written(beacon_example(), 5);
    record copy = written(beacon_example(), 4);
    std::vector<std::pair<int, int>> steps;
    uint8_t offset = 0, value = 0;
    while (beacon_save_step(copy.data(), target.data(), &offset, &value)) {
        steps.emplace_back(offset, value);
        copy[offset] = value;
        ASSERT_LT(steps.size(), 50u);
    }
    // From sequence 4 to 5 just the low byte changes, so offset 2 is skipped, and both CRC bytes
    // follow. With the version at 0xFF in between, a half-written copy cannot be read as valid.
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{
                         {0, 0xFF}, {1, 5}, {48, target[48]}, {49, target[49]}, {0, 2}}));
    EXPECT_EQ(beacon_save_step(target.data(), target.data(), &offset, &value), 0);
    record version_only = target;
    // When the version alone differs, it is written at once, without being erased first.
    version_only[0] = 0xFF;
    ASSERT_EQ(beacon_save_step(version_only.data(), target.data(), &offset, &value), 1);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(value, 2);
}

// The record may be written over either copy's buffer, as a firmware short of RAM does.
TEST(BeaconRecord, TargetMayBeWrittenOverACopy)
{
    const beacon_settings a = beacon_example();
    const record c1 = written(a, 7), c2 = written(other_settings(), 9);
    // The newer copy is 2 with sequence 9, so the record is meant for copy 1 with sequence 10,
    // whichever buffer receives it. Anything needed from the copies must therefore be read before
    // the first byte of the target is written, also when the target is the loaded copy's own
    // buffer.
    for (int over = 1; over <= 2; ++over) {
        record expected;
        const uint8_t copy = beacon_save_target(c1.data(), c2.data(), &a, expected.data());
        record first = c1, second = c2;
        record &shared = over == 1 ? first : second;
        EXPECT_EQ(beacon_save_target(first.data(), second.data(), &a, shared.data()), copy);
        EXPECT_EQ(shared, expected) << "over copy " << over;
    }
}
