// Prints a station's 162 WSPR channel symbols on the serial port at 9600 baud, once after each
// reset: each the tone number 0 to 3 followed by a comma, on one line, as the host program
// beacon_symbols prints them. A field that a standard message cannot carry is printed as its
// reason instead.
#include <wspr.h>

// The station: the callsign as it is spelled, a locator of four or six characters, and the
// power in dBm, 0 to 60 and ending in 0, 3 or 7.
constexpr char CALLSIGN[] = "QA7XYZ";
constexpr char LOCATOR[] = "JN39WE";
constexpr int POWER_DBM = 27;

void setup()
{
    Serial.begin(9600);

    char call[6];  // the callsign in the message's six positions, digit third
    wspr_refusal refusal = wspr_align_call(CALLSIGN, call);
    if (refusal == WSPR_ACCEPTED)
        refusal = wspr_check_locator(LOCATOR);
    if (refusal == WSPR_ACCEPTED)
        refusal = wspr_check_power(POWER_DBM);
    if (refusal != WSPR_ACCEPTED) {
        // On AVR the reasons are in flash.
        Serial.println(reinterpret_cast<const __FlashStringHelper *>(wspr_reason(refusal)));
        return;
    }

    uint8_t coded[WSPR_SYMBOL_COUNT];
    uint8_t symbols[WSPR_SYMBOL_COUNT];
    wspr_fec(wspr_message(call, LOCATOR, POWER_DBM), coded);
    wspr_interleave(coded, symbols);
    wspr_add_sync(symbols);
    for (uint8_t k = 0; k < WSPR_SYMBOL_COUNT; ++k) {
        Serial.print(symbols[k]);
        Serial.print(',');
    }
    Serial.print('\n');
}

void loop()
{
}
