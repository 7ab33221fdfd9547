#include "internal.h"

namespace {

// reader->overflow, beyond 0 and 1: a '\r' came when the line was full, and is dropped if
// '\n' follows; or the last byte ended a line, which stays in text until the next byte.
enum : uint8_t { LINE_OPEN = 0, LINE_OVERFLOW = 1, LINE_FULL_CR = 2, LINE_ENDED = 3 };

// In enum beacon_command's order, from BEACON_COMMAND_SHOW.
enum : uint8_t { SHOW, SET, SAVE, DEFAULTS, TIME, CARRIER };
const char COMMANDS[6][9] BEACON_PROGMEM = {"show", "set", "save", "defaults", "time", "carrier"};

enum { CARRIER_MOST_SECONDS = 120 };

struct span {
    const char *text;
    uint8_t length;
};

void skip_spaces(span &s)
{
    while (s.length > 0 && s.text[0] == ' ') {
        ++s.text;
        --s.length;
    }
}

// The word at the start of text (after its spaces), and the text after that word's end.
span word(span &rest)
{
    skip_spaces(rest);
    span w = {rest.text, 0};
    while (w.length < rest.length && rest.text[w.length] != ' ')
        ++w.length;
    rest.text += w.length;
    rest.length = static_cast<uint8_t>(rest.length - w.length);
    return w;
}

beacon_command refuse(beacon_answer *answer, const char *reason)
{
    answer->refused.reason = reason;
    return BEACON_COMMAND_REFUSED;
}

}  // namespace

void beacon_line_init(struct beacon_line_reader *reader)
{
    for (uint8_t i = 0; i < BEACON_LINE_MAX; ++i)
        reader->text[i] = '\0';
    reader->length = 0;
    reader->overflow = LINE_OPEN;
}

enum beacon_line beacon_line_feed(struct beacon_line_reader *reader, uint8_t byte)
{
    if (reader->overflow >= LINE_ENDED || reader->length > BEACON_LINE_MAX) {
        reader->length = 0;
        reader->overflow = LINE_OPEN;
    }
    if (byte == '\n') {
        const bool too_long = reader->overflow == LINE_OVERFLOW;
        if (!too_long && reader->overflow != LINE_FULL_CR && reader->length > 0
            && reader->text[reader->length - 1] == '\r')
            --reader->length;
        reader->overflow = LINE_ENDED;
        if (too_long) {
            reader->length = 0;
            return BEACON_LINE_TOO_LONG;
        }
        return BEACON_LINE_READY;
    }
    if (reader->overflow == LINE_FULL_CR) {
        // The '\r' was no line end after all, but the line's 65th character.
        reader->overflow = LINE_OVERFLOW;
    } else if (reader->overflow == LINE_OPEN) {
        if (reader->length < BEACON_LINE_MAX)
            reader->text[reader->length++] = static_cast<char>(byte);
        else
            reader->overflow = byte == '\r' ? LINE_FULL_CR : LINE_OVERFLOW;
    }
    return BEACON_LINE_NONE;
}

enum beacon_command beacon_console_line(struct beacon_settings *settings, const char *line,
                                        uint8_t length, struct beacon_answer *answer)
{
    answer->refused.setting = 0xFF;
    answer->refused.reason = 0;
    span rest = {line, length};
    skip_spaces(rest);
    // A comment, such as show's notes, is read as nothing whatever it holds.
    if (rest.length == 0 || rest.text[0] == '#')
        return BEACON_COMMAND_NONE;
    for (uint8_t i = 0; i < rest.length; ++i) {
        const uint8_t c = static_cast<uint8_t>(rest.text[i]);
        if (c < 0x20 || c > 0x7E)
            return refuse(answer, beacon_reason(BEACON_COMMAND));
    }
    const span command = word(rest);
    // What follows the command word, without the spaces around it.
    span argument = rest;
    skip_spaces(argument);
    while (argument.length > 0 && argument.text[argument.length - 1] == ' ')
        --argument.length;

    const uint8_t c =
        beacon_find_name(command.text, command.length, COMMANDS[0], sizeof COMMANDS[0], 6);
    if (c == SHOW || c == SAVE || c == DEFAULTS) {
        if (argument.length != 0)
            return refuse(answer, beacon_reason(BEACON_COMMAND));
        return static_cast<beacon_command>(BEACON_COMMAND_SHOW + c);
    }
    if (c == SET) {
        const span name = word(argument);
        if (name.length == 0)
            return refuse(answer, beacon_reason(BEACON_SETTING));
        skip_spaces(argument);
        answer->refused = beacon_set(settings, name.text, name.length, argument.text,
                                     argument.length);
        return answer->refused.reason == 0 ? BEACON_COMMAND_SET : BEACON_COMMAND_REFUSED;
    }
    if (c == TIME) {
        const utc_refusal r = utc_parse_time(argument.text, argument.length, &answer->time);
        return r == UTC_ACCEPTED ? BEACON_COMMAND_TIME : refuse(answer, utc_reason(r));
    }
    if (c == CARRIER) {
        if (beacon_find_name(argument.text, argument.length, beacon_switch_names[0], 0, 1) == 0)
            return BEACON_COMMAND_CARRIER_OFF;
        uint32_t seconds = 0;
        if (!beacon_parse_number(argument.text, argument.length, false, &seconds) || seconds < 1
            || seconds > CARRIER_MOST_SECONDS)
            return refuse(answer, beacon_reason(BEACON_CARRIER));
        answer->seconds = static_cast<uint8_t>(seconds);
        return BEACON_COMMAND_CARRIER;
    }
    return refuse(answer, beacon_reason(BEACON_COMMAND));
}
