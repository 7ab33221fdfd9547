/*
 * Runs the command-line programs through run_program and compares exit status, standard error and
 * the exact text of standard output. Expected output comes from literals and the known-answer
 * table for copies built with fixed inputs, and from the library's own functions for the shipped
 * inputs and for other stations. The literals pin the numbers themselves, while the
 * library-derived cases check that a program uses its own inputs and formats the result. Failing
 * output is tested separately, by choosing where stdout goes.
 */
#include "encode.h"
#include "known_answers.h"
#include "run_program.h"
#include "si5351/si5351.h"
#include "wspr/wspr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// Each symbol is one digit and a comma, the last one included, so a line has 162 * 2 + 1 = 325
// characters.
static std::string symbol_line(const uint8_t *symbols)
{
    std::string line;
    for (unsigned i = 0; i < WSPR_SYMBOL_COUNT; ++i)
        line += std::to_string(symbols[i]) + ',';
    return line + '\n';
}

// The callsign must already be aligned to six characters with the digit third, since wspr_message
// reads it by position.
static std::string symbol_line(const char *call, const char *locator, uint8_t dbm)
{
    return symbol_line(encode(wspr_message(call, locator, dbm)).data());
}

// The copy of beacon_symbols built with the built-in station, QA7XYZ JN39WE 27 dBm.
TEST(BeaconSymbols, PrintsTheBuiltInMessageOnOneLine)
{
    const known_answer *built_in = nullptr;
    for (const known_answer &k : KNOWN_ANSWERS)
        if (strcmp(k.call, "QA7XYZ") == 0 && strcmp(k.locator, "JN39WE") == 0 && k.dbm == 27)
            built_in = &k;
    ASSERT_NE(built_in, nullptr);
    const run_result r = run_program(BEACON_SYMBOLS_BUILTIN_PATH, {});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    // Stops the test on a wrong length, since substr below throws when its start lies past the
    // end.
    ASSERT_EQ(r.out.size(), 325u);
    EXPECT_EQ(r.out.substr(0, 32), "3,3,2,2,2,0,0,0,3,2,0,2,3,3,1,2,");
    // Eight symbols with their commas and the newline make 17 characters.
    EXPECT_EQ(r.out.substr(325 - 17), "2,2,2,3,1,0,2,2,\n");
    EXPECT_EQ(r.out, symbol_line(built_in->symbols));
}

// The program itself, with whatever station its main.cpp holds.
TEST(BeaconSymbols, PrintsItsOwnStation)
{
    // Exactly six characters without a terminator, so it must not be used as a C string.
    char aligned[6];
    ASSERT_EQ(wspr_align_call(SHIPPED_CALLSIGN, aligned), WSPR_ACCEPTED);
    const run_result r = run_program(BEACON_SYMBOLS_PATH, {});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, symbol_line(aligned, SHIPPED_LOCATOR, SHIPPED_POWER_DBM));
}

TEST(BeaconSymbols, IgnoresArguments)
{
    const run_result plain = run_program(BEACON_SYMBOLS_PATH, {});
    // The first element spells out its type because the list's element type cannot be deduced from
    // nested braces alone. The last case is one empty argument, not an empty list.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"K1ABC", "FN42", "37"}, {""}}) {
        const run_result r = run_program(BEACON_SYMBOLS_PATH, args);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, plain.out);
    }
}

// The copy of divider_params built with the built-in 300 MHz in, 50 MHz out and c = 1048575.
TEST(DividerParams, PrintsFractionAndParameters)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"--help"}, {"1", "2", "3"}}) {
        const run_result r = run_program(DIVIDER_PARAMS_BUILTIN_PATH, args);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, "");
        // 300 / 50 is 6 with no remainder, so p1 = 128 * 6 - 512 = 256, which is 100 in
        // hexadecimal.
        EXPECT_EQ(r.out, "6 + 0 / 1048575\n256 0 1048575\n100 0 FFFFF\n");
    }
}

// The program itself, with whatever frequencies its main.cpp holds.
TEST(DividerParams, PrintsItsOwnDivider)
{
    const si5351_fraction f = si5351_floor_fraction(SHIPPED_F_IN, SHIPPED_F_OUT, SHIPPED_DENOMINATOR);
    const si5351_params p = si5351_params_of(f);
    // The longest text is 60 decimal digits, 24 hexadecimal digits, 13 separators and the
    // terminator, 98 in all.
    char expected[128];
    snprintf(expected, sizeof expected, "%u + %u / %u\n%u %u %u\n%X %X %X\n", f.a, f.b, f.c,
             p.p1, p.p2, p.p3, p.p1, p.p2, p.p3);
    const run_result r = run_program(DIVIDER_PARAMS_PATH, {});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
}

struct failed_write {
    const char *program;
    const char *name;
    stdout_to where;
    int error;
};

// A full disk and a closed stdout are reported, not passed off as a complete result.
TEST(Programs, WriteErrorIsReported)
{
    // Buffered output may meet the error only when it is flushed, so a program that checked just
    // its print calls could still exit with 0.
    for (const failed_write f : {
             failed_write{BEACON_SYMBOLS_PATH, "beacon_symbols", stdout_to::dev_full, ENOSPC},
             failed_write{BEACON_SYMBOLS_PATH, "beacon_symbols", stdout_to::closed, EBADF},
             failed_write{DIVIDER_PARAMS_PATH, "divider_params", stdout_to::dev_full, ENOSPC},
             failed_write{DIVIDER_PARAMS_PATH, "divider_params", stdout_to::closed, EBADF},
             failed_write{TONE_PLAN_PATH, "tone_plan", stdout_to::dev_full, ENOSPC},
             failed_write{TONE_PLAN_PATH, "tone_plan", stdout_to::closed, EBADF},
         }) {
        const run_result r = run_program(f.program, {}, f.where);
        EXPECT_EQ(r.exit_status, 1) << f.name;
        EXPECT_EQ(r.err, std::string(f.name) + ": write error: " + strerror(f.error) + "\n");
    }
}

struct station {
    const char *program;
    const char *aligned;  // the callsign as the message carries it
    const char *locator;
    uint8_t dbm;
};

// beacon_symbols rebuilt with other stations' fields, written as their operators write
// them ("K1ABC", "9A4GE", lower case too): each prints its own station's symbols.
TEST(BeaconSymbols, OwnStationsPrintTheirSymbols)
{
    // K1ABC has its digit second and gains a leading space; 9A4GE has it third and is padded at
    // the end.
    for (const station &s : {
             station{BEACON_SYMBOLS_K1ABC_PATH, " K1ABC", "FN42", 37},
             station{BEACON_SYMBOLS_9A4GE_PATH, "9A4GE ", "JN75", 23},
             station{BEACON_SYMBOLS_2E0ABC_PATH, "2E0ABC", "IO91WM", 10},
             station{BEACON_SYMBOLS_LOWER_CASE_PATH, " K1ABC", "FN42", 37},
         }) {
        const run_result r = run_program(s.program, {});
        EXPECT_EQ(r.exit_status, 0) << s.program;
        EXPECT_EQ(r.err, "") << s.program;
        EXPECT_EQ(r.out, symbol_line(s.aligned, s.locator, s.dbm)) << s.program;
    }
}
