/* A C11 program of someone else's, built against the installed libraries both through the
   CMake packages and with the flags that pkg-config gives for wspr, si5351 and utc: it
   encodes the known-answer messages, aligns and checks a station's fields, plans the known
   tone sets, and reads NMEA's published RMC sentence. Exit status 0 when every answer
   agrees. */
#include <si5351/si5351.h>
#include <utc/utc.h>
#include <wspr/wspr.h>

#include "known_answers.h"
#include "known_plans.h"

#include <stdio.h>
#include <string.h>

int main(void)
{
    int status = 0;
    for (size_t i = 0; i < sizeof KNOWN_ANSWERS / sizeof KNOWN_ANSWERS[0]; ++i) {
        const known_answer *k = &KNOWN_ANSWERS[i];
        uint8_t coded[WSPR_SYMBOL_COUNT];
        uint8_t symbols[WSPR_SYMBOL_COUNT];
        wspr_fec(wspr_message(k->call, k->locator, k->dbm), coded);
        wspr_interleave(coded, symbols);
        wspr_add_sync(symbols);
        if (memcmp(symbols, k->symbols, sizeof symbols) != 0) {
            fprintf(stderr, "symbols of \"%s\" %s %u differ from the known answer\n", k->call,
                    k->locator, (unsigned)k->dbm);
            status = 1;
        }
    }

    char call[6];
    if (wspr_align_call("K1ABC", call) != WSPR_ACCEPTED || memcmp(call, " K1ABC", 6) != 0
        || wspr_check_locator("FN42") != WSPR_ACCEPTED || wspr_check_power(37) != WSPR_ACCEPTED
        || strcmp(wspr_reason(wspr_check_power(28)),
                  "power: must end in 0, 3 or 7 (0, 3, 7, 10, 13, ..., 57, 60 dBm)") != 0) {
        fprintf(stderr, "the field checks answer wrongly\n");
        status = 1;
    }
    for (size_t i = 0; i < sizeof KNOWN_PLANS / sizeof KNOWN_PLANS[0]; ++i) {
        const known_plan *k = &KNOWN_PLANS[i];
        struct si5351_tone_plan plan;
        const enum si5351_refusal r = si5351_plan_tones(k->xtal_millihz, k->tone0_millihz,
                                                        k->spacing_num, k->spacing_den, k->count, &plan);
        if (r != k->refusal
            || (r == SI5351_ACCEPTED
                && (plan.multisynth != k->multisynth || plan.r_div != k->r_div
                    || memcmp(plan.pll_registers, k->pll_registers, sizeof plan.pll_registers) != 0))) {
            fprintf(stderr, "the plan for %llu mHz differs from the known one\n",
                    (unsigned long long)k->tone0_millihz);
            status = 1;
        }
    }
    {
        /* 2094-03-23 12:35:19, its ddmmyy read in 20yy, at 48 deg 07.038 min N, 11 deg 31 min E. */
        static const char rmc_text[] =
            "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
        struct utc_nmea_reader reader;
        struct utc_rmc rmc;
        enum utc_nmea result = UTC_NMEA_NONE;
        char square[4] = {0};
        utc_nmea_init(&reader);
        for (size_t i = 0; i + 1 < sizeof rmc_text; ++i)
            result = utc_nmea_feed(&reader, (uint8_t)rmc_text[i], &rmc);
        if (result == UTC_NMEA_RMC)
            utc_square(rmc.latitude, rmc.longitude, square);
        if (result != UTC_NMEA_RMC || !rmc.valid || !rmc.has_time || rmc.second != 2973501319u
            || memcmp(square, "JN58", 4) != 0 || strcmp(utc_reason(UTC_TIME_DATE), "time: no such day") != 0) {
            fprintf(stderr, "the RMC sentence reads wrongly\n");
            status = 1;
        }
    }
    if (status == 0)
        printf("consumer: symbols, checks, plans and the RMC agree\n");
    return status;
}
