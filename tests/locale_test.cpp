// Run by ctest under a Turkish locale that localedef made in the build folder, where
// toupper('i') is the dotted capital I (0xDD in ISO-8859-9), not 'I', and toupper changes
// bytes above 0x7F as well. A program that calls setlocale must still get the codes and the
// message of every other program.
#include "wspr/wspr.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>

TEST(Locale, TurkishLocaleChangesNoCode)
{
    // Every program starts in the "C" locale.
    std::array<uint8_t, 256> call_codes{}, loc_codes{};
    for (unsigned b = 0; b < 256; ++b) {
        call_codes[b] = wspr_call_char(static_cast<char>(b));
        loc_codes[b] = wspr_loc_char(static_cast<char>(b));
    }

    ASSERT_NE(setlocale(LC_ALL, ""), nullptr) << "the locale that LC_ALL names is not in LOCPATH";
    // Otherwise the locale is not the one that shows the fault.
    ASSERT_NE(toupper('i'), 'I');

    for (unsigned b = 0; b < 256; ++b) {
        EXPECT_EQ(wspr_call_char(static_cast<char>(b)), call_codes[b]) << "byte " << b;
        EXPECT_EQ(wspr_loc_char(static_cast<char>(b)), loc_codes[b]) << "byte " << b;
    }
    EXPECT_EQ(wspr_call_char('i'), 18);
    EXPECT_EQ(wspr_message("ta1bci", "jn39", 27), wspr_message("TA1BCI", "JN39", 27));
    char aligned[6];
    ASSERT_EQ(wspr_align_call("ta1bci", aligned), WSPR_ACCEPTED);
    EXPECT_EQ(memcmp(aligned, "TA1BCI", 6), 0);

    setlocale(LC_ALL, "C");
}
