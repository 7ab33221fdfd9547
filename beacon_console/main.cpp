// Talks to a beacon over its serial console: sends command lines one at a time, each once the
// previous one's answer is complete, and keeps the answers (stdout) apart from the reports the
// beacon makes of its own accord (stderr). With --set-time it sets the beacon's clock to this
// computer's UTC.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

constexpr int64_t MS = 1000000;  // in ns
constexpr int64_t S = 1000 * MS;

// Opening an Uno's port pulses DTR, which resets the board; its boot loader listens for a
// second or two before the beacon starts, and a line sent meanwhile would be lost.
constexpr int64_t DEFAULT_WAIT_MS = 3000;
constexpr int64_t MAX_WAIT_MS = 600 * 1000;
// The beacon answers a command at once, and sends an answer's lines without a pause.
constexpr int64_t ANSWER_MS = 2000;
// A save is held back until a transmission under way ends, which is 110.6 s at most.
constexpr int64_t SAVE_MS = 120 * 1000;
// "time YYYY-MM-DD HH:MM:SS\n" is 25 bytes, each a start bit, eight data bits and a stop bit at
// 9600 baud: the line's last bit leaves 25 * 10 / 9600 s = 26.042 ms after its first.
constexpr int64_t TIME_LINE_NS = (25 * 10 * S + 9600 / 2) / 9600;

constexpr size_t LINE_SIZE = 512;

struct port {
    int fd;
    const char *path;
    char pending[LINE_SIZE];  // bytes received after the last complete line
    size_t used;
};

enum class got { line, silence, failure };

static int64_t monotonic_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * S + t.tv_nsec;
}

static int usage()
{
    fputs("usage: beacon_console [--wait SECONDS] PORT LINE...\n"
          "       beacon_console [--wait SECONDS] PORT < FILE\n"
          "       beacon_console [--wait SECONDS] PORT --set-time\n"
          "Opens the beacon's serial port (9600 8N1), waits SECONDS (3 by default) for the\n"
          "reset that opening it causes, then sends each LINE, or each line of FILE that is not\n"
          "blank, a # comment or ok, and prints the answers; what the beacon reports of its own\n"
          "goes to stderr. --set-time sets the beacon's clock to this computer's UTC.\n"
          "Exits 1 at an error: answer or when none comes within 2 s (2 minutes for save).\n",
          stderr);
    return 2;
}

// Seconds with up to three decimals, as milliseconds; false for anything else.
static bool parse_wait(const char *text, int64_t *ms)
{
    int64_t whole = 0;
    const char *c = text;
    for (; *c >= '0' && *c <= '9' && whole <= MAX_WAIT_MS; ++c)
        whole = whole * 10 + (*c - '0');
    if (c == text)
        return false;
    *ms = whole * 1000;
    if (*c == '.')
        for (int64_t scale = 100; *++c >= '0' && *c <= '9' && scale > 0; scale /= 10)
            *ms += (*c - '0') * scale;
    return *c == '\0' && *ms <= MAX_WAIT_MS;
}

static bool starts(const char *line, const char *prefix)
{
    return strncmp(line, prefix, strlen(prefix)) == 0;
}

static bool failed(const port &p)
{
    fprintf(stderr, "beacon_console: %s: %s\n", p.path, strerror(errno));
    return false;
}

static bool open_port(port &p)
{
    // Not blocking, so that the open does not wait for a carrier before clocal is set.
    p.fd = open(p.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    p.used = 0;
    termios t;
    if (p.fd < 0 || tcgetattr(p.fd, &t) != 0)
        return failed(p);
    cfmakeraw(&t);
    // 8N1 without flow control, whatever another program left; clocal, as the board has no
    // carrier line; -hupcl keeps DTR up when the port closes, so that the next open of an Uno's
    // port does not reset it again.
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | HUPCL | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, B9600) != 0 || cfsetospeed(&t, B9600) != 0
        || tcsetattr(p.fd, TCSANOW, &t) != 0 || fcntl(p.fd, F_SETFL, 0) != 0)
        return failed(p);
    return true;
}

// The next line from the beacon into line, its CR LF taken off, if it comes before deadline
// (CLOCK_MONOTONIC, in ns). A line longer than the buffer comes in pieces.
static got next_line(port &p, int64_t deadline, char line[LINE_SIZE])
{
    for (;;) {
        const char *end = static_cast<const char *>(memchr(p.pending, '\n', p.used));
        if (end != nullptr || p.used == LINE_SIZE - 1) {
            size_t length = end != nullptr ? static_cast<size_t>(end - p.pending) : p.used;
            const size_t taken = end != nullptr ? length + 1 : length;
            memcpy(line, p.pending, length);
            while (length > 0 && line[length - 1] == '\r')
                --length;
            line[length] = '\0';
            p.used -= taken;
            memmove(p.pending, p.pending + taken, p.used);
            return got::line;
        }
        const int64_t left = deadline - monotonic_ns();
        pollfd ready{p.fd, POLLIN, 0};
        const int n = poll(&ready, 1, left > 0 ? static_cast<int>((left + MS - 1) / MS) : 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed(p);
            return got::failure;
        }
        if (n == 0)
            return got::silence;
        const ssize_t r = read(p.fd, p.pending + p.used, LINE_SIZE - 1 - p.used);
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (r <= 0) {
            if (r == 0)
                errno = EIO;
            failed(p);
            return got::failure;
        }
        p.used += static_cast<size_t>(r);
    }
}

static void report(const char *line)
{
    fprintf(stderr, "beacon: %s\n", line);
}

// Passes on what the beacon says for ms; a line it has not finished by then is passed on as it
// stands, so that the start of an answer is not taken for the rest of a report.
static bool listen(port &p, int64_t ms)
{
    const int64_t deadline = monotonic_ns() + ms * MS;
    char line[LINE_SIZE];
    for (got g; (g = next_line(p, deadline, line)) != got::silence;) {
        if (g == got::failure)
            return false;
        report(line);
    }
    if (p.used > 0) {
        memcpy(line, p.pending, p.used);
        line[p.used] = '\0';
        p.used = 0;
        report(line);
    }
    return true;
}

static bool send(port &p, const char *text, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(p.fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(p);
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Waits for the answer to command and prints it: 0 for a good answer, 1 for an error: answer,
// for none within the time, or when want is given and the answer does not start with it.
static int answer(port &p, const char *command, const char *want)
{
    const bool saving = strcmp(command, "save") == 0;
    // The beacon says "carrier: off" by itself too, when a carrier's time is up.
    const bool carrier = starts(command, "carrier");
    int64_t deadline = monotonic_ns() + ANSWER_MS * MS;
    bool told = false;
    char line[LINE_SIZE];
    for (;;) {
        const got g = next_line(p, deadline, line);
        if (g == got::failure)
            return 1;
        if (g == got::silence && saving && !told) {
            fputs("beacon_console: waiting for the beacon to save, which it does once a "
                  "transmission under way has ended (up to 2 minutes)\n",
                  stderr);
            told = true;
            deadline += (SAVE_MS - ANSWER_MS) * MS;
            continue;
        }
        if (g == got::silence) {
            fprintf(stderr, "beacon_console: no answer from %s to \"%s\"\n", p.path, command);
            return 1;
        }
        const bool error = starts(line, "error:");
        const bool last = error || strcmp(line, "ok") == 0 || strcmp(line, "saved") == 0
                          || starts(line, "time set ") || (carrier && starts(line, "carrier:"));
        if (!last && !starts(line, "set ") && line[0] != '#') {
            report(line);
            continue;
        }
        printf("%s\n", line);
        if (fflush(stdout) != 0) {
            fprintf(stderr, "beacon_console: write error: %s\n", strerror(errno));
            return 1;
        }
        if (last)
            return error || (want != nullptr && !starts(line, want)) ? 1 : 0;
        deadline = monotonic_ns() + ANSWER_MS * MS;
    }
}

static int command(port &p, const char *line)
{
    const size_t length = strlen(line);
    char text[LINE_SIZE + 1];
    if (length >= LINE_SIZE) {
        fprintf(stderr, "beacon_console: a line of more than %zu bytes: %.40s...\n",
                LINE_SIZE - 1, line);
        return 1;
    }
    memcpy(text, line, length);
    text[length] = '\n';
    return send(p, text, length + 1) ? answer(p, line, nullptr) : 1;
}

// The line "time YYYY-MM-DD HH:MM:SS\n" is written so that its last byte ends on the wire as
// the second it names begins, which is when the beacon takes that second to start.
static int set_time(port &p)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The next second whose write moment is at least 10 ms off, time enough to get there.
    time_t second = now.tv_sec + 1;
    if ((second - now.tv_sec) * S - now.tv_nsec - TIME_LINE_NS < 10 * MS)
        ++second;
    tm fields;
    char line[32];
    gmtime_r(&second, &fields);
    const int length = snprintf(line, sizeof line, "time %04d-%02d-%02d %02d:%02d:%02d\n",
                                fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                                fields.tm_hour, fields.tm_min, fields.tm_sec);
    const int64_t at = second * S - TIME_LINE_NS;
    const timespec wake{static_cast<time_t>(at / S), static_cast<long>(at % S)};
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
    if (!send(p, line, static_cast<size_t>(length)))
        return 1;
    line[length - 1] = '\0';
    return answer(p, line, "time set ");
}

// Lines of stdin, without trailing CR and blanks; blank lines, # comments and "ok" are left
// out, so that what show printed sets a beacon up again.
static int commands_from_stdin(port &p)
{
    char line[LINE_SIZE];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        size_t length = strlen(line);
        if (length == sizeof line - 1 && line[length - 1] != '\n') {
            fprintf(stderr, "beacon_console: a line of more than %zu bytes: %.40s...\n",
                    sizeof line - 2, line);
            return 1;
        }
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'
                              || line[length - 1] == ' ' || line[length - 1] == '\t'))
            --length;
        line[length] = '\0';
        if (length == 0 || line[0] == '#' || strcmp(line, "ok") == 0)
            continue;
        if (command(p, line) != 0)
            return 1;
    }
    if (ferror(stdin)) {
        fprintf(stderr, "beacon_console: standard input: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    port p{};
    bool clock = false;
    int64_t wait_ms = DEFAULT_WAIT_MS;
    // The LINE arguments, gathered at the front of argv in their order.
    char **lines = argv;
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--wait") == 0 && i + 1 < argc && parse_wait(argv[i + 1], &wait_ms))
            ++i;
        else if (strcmp(argv[i], "--set-time") == 0)
            clock = true;
        else if (starts(argv[i], "-") || strpbrk(argv[i], "\r\n") != nullptr)
            return usage();
        else if (p.path == nullptr)
            p.path = argv[i];
        else
            lines[count++] = argv[i];
    }
    if (p.path == nullptr || (clock && count > 0))
        return usage();

    if (!open_port(p))
        return 1;
    int status = 0;
    if (!listen(p, wait_ms))
        status = 1;
    else if (clock)
        status = set_time(p);
    else if (count == 0)
        status = commands_from_stdin(p);
    for (int i = 0; i < count && status == 0; ++i)
        status = command(p, lines[i]);
    close(p.fd);
    return status;
}
