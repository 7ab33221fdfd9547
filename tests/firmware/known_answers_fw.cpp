// Encodes every known-answer message on the target with the library as it is built there
// and compares all 162 symbols of each with the known answer. Also reads the library's byte
// tables and refusal reasons the way a sketch must, from program memory on AVR, and checks
// them, and runs the field checks over the tables of fields that the unit tests share.
#include "board.h"
#include "field_cases.h"
#include "known_answers.h"
#include "print.h"
#include "tables.h"
#include "wspr/wspr.h"

#include <limits.h>
#include <stdint.h>

static bool check(const known_answer &k)
{
    board_print("\"");
    board_print(k.call);
    board_print("\" ");
    board_print(k.locator);
    board_print(" ");
    print_uint(k.dbm);
    board_print(": ");

    const uint64_t message = wspr_message(k.call, k.locator, k.dbm);
    if (message != k.message) {
        board_print("message ");
        print_hex(message);
        board_print(", expected ");
        print_hex(k.message);
        board_print("\n");
        return false;
    }

    uint8_t coded[WSPR_SYMBOL_COUNT];
    uint8_t symbols[WSPR_SYMBOL_COUNT];
    wspr_fec(message, coded);
    wspr_interleave(coded, symbols);
    wspr_add_sync(symbols);

    unsigned wrong = 0;
    uint8_t first = 0;
    for (uint8_t i = 0; i < WSPR_SYMBOL_COUNT; ++i)
        if (symbols[i] != k.symbols[i] && wrong++ == 0)
            first = i;
    if (wrong == 0) {
        board_print("all 162 symbols agree\n");
        return true;
    }
    print_uint(wrong);
    board_print(" of 162 symbols differ, the first is symbol ");
    print_uint(first);
    board_print(": ");
    print_uint(symbols[first]);
    board_print(", expected ");
    print_uint(k.symbols[first]);
    board_print("\n");
    return false;
}

// The low bit of every channel symbol is the sync bit, so each known answer spells the
// sync vector out.
static bool check_tables()
{
    known_answer k;
    copy_from_table(&k, &KNOWN_ANSWERS[0], sizeof k);
    bool ok = true;
    for (uint8_t i = 0; i < WSPR_SYMBOL_COUNT; ++i)
        ok = ok && table_byte(&WSPR_SYNC[i]) == (k.symbols[i] & 1);
    for (unsigned b = 0; b < 256; ++b)
        ok = ok && table_byte(&wspr_bitrev_lut[b]) == wspr_reverse_bits(static_cast<uint8_t>(b));
    board_print(ok ? "WSPR_SYNC and wspr_bitrev_lut read back as expected\n"
                   : "WSPR_SYNC or wspr_bitrev_lut reads back wrong\n");
    return ok;
}

// Each refusal's reason against its text in the header's list, which also numbers them.
static bool check_reasons()
{
    bool ok = same_text(wspr_reason(WSPR_ACCEPTED), TABLE_TEXT(""));
#define CHECK_REASON(code, reason) ok = same_text(wspr_reason(code), TABLE_TEXT(reason)) && ok;
    WSPR_REFUSALS(CHECK_REASON)
#undef CHECK_REASON
    board_print(ok ? "wspr_reason texts read back as expected\n"
                   : "wspr_reason texts read back wrong\n");
    return ok;
}

static bool answers(const char *field, const char *written, wspr_refusal refusal,
                    unsigned expected)
{
    if (static_cast<unsigned>(refusal) == expected)
        return true;
    board_print(field);
    board_print(" \"");
    board_print(written);
    board_print("\": refusal ");
    print_uint(refusal);
    board_print(", expected ");
    print_uint(expected);
    board_print("\n");
    return false;
}

// The run-time field checks over the shared tables of callsigns and locators, and over every
// power that a 16-bit int holds, which on AVR is every int, and the extremes of the target's.
static bool check_fields()
{
    bool ok = true;
    for (const call_case &entry : CALL_CASES) {
        call_case c;
        copy_from_table(&c, &entry, sizeof c);
        char aligned[6];
        memset(aligned, '#', sizeof aligned);
        const wspr_refusal r = wspr_align_call(c.written, aligned);
        ok = answers("callsign", c.written, r, c.refusal) && ok;
        if (memcmp(aligned, r == WSPR_ACCEPTED ? c.aligned : "######", sizeof aligned) != 0) {
            board_print("callsign \"");
            board_print(c.written);
            board_print("\": aligned wrongly\n");
            ok = false;
        }
    }
    for (const locator_case &entry : LOCATOR_CASES) {
        locator_case c;
        copy_from_table(&c, &entry, sizeof c);
        ok = answers("locator", c.written, wspr_check_locator(c.written), c.refusal) && ok;
    }

    int8_t levels[sizeof POWER_LEVELS];
    copy_from_table(&levels, &POWER_LEVELS, sizeof levels);
    unsigned wrong_powers = 0;
    for (long dbm = -32768; dbm <= 32767; ++dbm) {
        wspr_refusal expected = WSPR_POWER_RANGE;
        if (dbm >= 0 && dbm <= 60) {
            expected = WSPR_POWER_LEVEL;
            for (const int8_t level : levels) {
                if (level == dbm) {
                    // cppcheck-suppress useStlAlgorithm ; the targets have no C++ library
                    expected = WSPR_ACCEPTED;
                }
            }
        }
        if (wspr_check_power(static_cast<int>(dbm)) != expected && wrong_powers++ == 0) {
            board_print("power ");
            print_int(dbm);
            board_print(" dBm answered wrongly\n");
        }
    }
    wrong_powers += wspr_check_power(INT_MIN) != WSPR_POWER_RANGE;
    wrong_powers += wspr_check_power(INT_MAX) != WSPR_POWER_RANGE;
    ok = ok && wrong_powers == 0;

    board_print(ok ? "callsigns, locators and powers checked as expected\n"
                   : "the field checks answer wrongly\n");
    return ok;
}

#ifdef __AVR__
// The README's line that prints a reason on AVR, from readme_print_reason.c, which the build
// makes from the README.
extern "C" void readme_print_reason(enum wspr_refusal r);
#endif

int main()
{
    board_init();
    bool passed = check_tables();
    passed = check_reasons() && passed;
    passed = check_fields() && passed;
#ifdef __AVR__
    board_print("wspr_reason printed by the README's puts_P: ");
    readme_print_reason(WSPR_POWER_RANGE);
#endif
    for (const known_answer &entry : KNOWN_ANSWERS) {
        known_answer k;
        copy_from_table(&k, &entry, sizeof k);
        passed = check(k) && passed;
    }
    board_finish(passed);
}
