#include "internal.h"

namespace {

// reader->overflow, beyond 0 and 1: a '\r' came when the line was full, and is dropped if
// '\n' follows; or the last byte ended a line, which stays in text until the next byte.
enum : uint8_t { LINE_OPEN = 0, LINE_OVERFLOW = 1, LINE_FULL_CR = 2, LINE_ENDED = 3 };

// In enum beacon_command's order, from BEACON_COMMAND_SHOW, as BEACON_COMMAND_WORDS, so that a
// word's index gives its command.
enum : uint8_t { SHOW, SET, SAVE, DEFAULTS, TIME, CARRIER, STATUS };

enum { CARRIER_MOST_SECONDS = 120 };

// The first of text[0..end) that is not a space when spaces, or that is one when not: the
// end of the spaces or of the word that text starts with.
__attribute__((noinline)) const char *skip(const char *text, const char *end, bool spaces)
{
    while (text != end && (*text == ' ') == spaces)
        ++text;
    return text;
}

uint8_t length_of(const char *text, const char *end)
{
    return static_cast<uint8_t>(end - text);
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
    uint8_t state = reader->overflow;
    uint8_t length = reader->length;
    if (state >= LINE_ENDED || length > BEACON_LINE_MAX) {
        length = 0;
        state = LINE_OPEN;
    }
    uint8_t line = BEACON_LINE_NONE;  // a byte: avr-gcc keeps an enum in an int's two
    if (byte == '\n') {
        if (state == LINE_OPEN && length > 0 && reader->text[length - 1] == '\r')
            --length;
        line = BEACON_LINE_READY;
        if (state == LINE_OVERFLOW) {
            line = BEACON_LINE_TOO_LONG;
            length = 0;
        }
        state = LINE_ENDED;
    } else if (state == LINE_OPEN) {
        if (length < BEACON_LINE_MAX)
            reader->text[length++] = static_cast<char>(byte);
        else
            state = byte == '\r' ? LINE_FULL_CR : LINE_OVERFLOW;
    } else {
        // After a '\r' that came when the line was full, any byte but '\n' makes the '\r'
        // the line's 65th character.
        state = LINE_OVERFLOW;
    }
    reader->overflow = state;
    reader->length = length;
    return static_cast<beacon_line>(line);
}

enum beacon_command beacon_console_line(struct beacon_settings *settings, const char *line,
                                        uint8_t length, struct beacon_answer *answer)
{
    answer->refused.setting = 0xFF;
    answer->refused.reason = 0;
    const char *end = line + length;
    const char *command = skip(line, end, true);
    // A comment, such as show's notes, is read as nothing whatever it holds.
    if (command == end || *command == '#')
        return BEACON_COMMAND_NONE;
    uint8_t refusal = BEACON_COMMAND;
    for (const char *p = command; p != end; ++p)
        if (static_cast<uint8_t>(*p - 0x20) > 0x7E - 0x20)
            goto refused;
    {
        const char *command_end = skip(command, end, false);
        // What follows the command word, without the spaces around it.
        const char *argument = skip(command_end, end, true);
        while (end != argument && end[-1] == ' ')
            --end;
        const uint8_t argument_length = length_of(argument, end);

        const uint8_t c = beacon_find_word(command, length_of(command, command_end),
                                           beacon_command_words());
        if (c == SHOW || c == SAVE || c == DEFAULTS || c == STATUS) {
            if (argument_length == 0)
                return static_cast<beacon_command>(BEACON_COMMAND_SHOW + c);
        } else if (c == SET) {
            refusal = BEACON_SETTING;
            if (argument_length != 0) {
                const char *name_end = skip(argument, end, false);
                const char *value = skip(name_end, end, true);
                const beacon_refused refused = beacon_set(
                    settings, argument, length_of(argument, name_end), value, length_of(value, end));
                answer->refused = refused;
                return refused.reason == 0 ? BEACON_COMMAND_SET : BEACON_COMMAND_REFUSED;
            }
        } else if (c == TIME) {
            const utc_refusal r = utc_parse_time(argument, argument_length, &answer->time);
            if (r == UTC_ACCEPTED)
                return BEACON_COMMAND_TIME;
            answer->refused.reason = utc_reason(r);
            return BEACON_COMMAND_REFUSED;
        } else if (c == CARRIER) {
            if (beacon_find_word(argument, argument_length, beacon_switch_words) == 0)
                return BEACON_COMMAND_CARRIER_OFF;
            refusal = BEACON_CARRIER;
            uint32_t seconds;
            if (beacon_parse_number(argument, argument_length, false, &seconds)
                && seconds - 1 < CARRIER_MOST_SECONDS) {
                answer->seconds = static_cast<uint8_t>(seconds);
                return BEACON_COMMAND_CARRIER;
            }
        }
    }
refused:
    answer->refused.reason = beacon_reason(static_cast<beacon_refusal>(refusal));
    return BEACON_COMMAND_REFUSED;
}
