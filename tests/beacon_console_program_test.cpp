// beacon_console against a pseudo-terminal in place of the board's serial port. The test plays
// the beacon on the master side: it starts talking once the program has set the port up, as a
// board does after the reset that opening its port causes, answers each line that arrives as
// the test's script says, and stamps every byte with CLOCK_REALTIME. A pty passes a write on at
// once, so the first byte of a line arrives as the line starts on the wire, and at 9600 baud
// 8N1 (a start bit, eight data bits and a stop bit) the line ends 10 / 9600 s per byte later.
#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char **environ;

// As in run_program.cpp: in a cross build the program is started through the emulator.
#ifndef WSPR_TEST_EMULATOR
#define WSPR_TEST_EMULATOR
#endif

namespace {

constexpr int64_t MS = 1000000;  // in ns
constexpr int64_t S = 1000 * MS;
constexpr int64_t BAUD = 9600;

// The longest run below, a reset wait and a second to the boundary or a slow save, with room
// for a loaded machine.
constexpr int64_t RUN_LIMIT = 20 * S;
constexpr int64_t DEFAULT_WAIT = 3 * S;
constexpr int64_t ANSWER_TIME = 2 * S;

// The program runs in a zone other than UTC, as a user's may: a line that named the local time
// would be five and a half hours off.
constexpr char ZONE[] = "TZ=XST-5:30";

constexpr char BOOT_CHATTER[] =
    "QA7XYZ JN39 27 dBm every 10 min, tone 0 14097097.803 Hz\r\nSi5351 ready\r\n";

int64_t realtime_ns()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * S + t.tv_nsec;
}

// Bytes the beacon writes `after` ns from the moment that the chunk is counted from.
struct chunk {
    int64_t after;
    std::string text;
};

struct beacon {
    // What it says of its own accord, counted from the moment the port was set up.
    std::vector<chunk> own;
    // Its answer to a line (without the "\n"), counted from the line's arrival.
    std::function<std::vector<chunk>(const std::string &)> answer = [](const std::string &) {
        return std::vector<chunk>{{0, "ok\r\n"}};
    };
};

struct line_in {
    std::string text;
    int64_t first_byte_ns;
    int64_t answered_ns;  // when the last chunk of the beacon's answer was written, or -1
};

struct session {
    bool started = false;
    bool finished = false;  // false when the program outran RUN_LIMIT and was killed
    int exit_status = -1;
    int64_t start_ns = 0;
    int64_t end_ns = 0;     // when the program closed its output and its errors
    std::string port_path;  // the pty's slave, in place of PORT in the arguments
    std::string received;   // every byte the program wrote to the port
    std::vector<line_in> lines;
    std::string out, err;
    termios port{};  // the port's settings as the program left them
};

bool take(int fd, std::string &s)
{
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
        return false;
    s.append(buf, static_cast<size_t>(n));
    return true;
}

void put(int fd, const std::string &s)
{
    EXPECT_EQ(write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size())) << strerror(errno);
}

struct descriptor {
    int fd = -1;
    descriptor() = default;
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;
    ~descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

struct pending_write {
    int64_t at;
    std::string text;
    int line;  // the line whose answer this ends, or -1
};

// Runs beacon_console with args, "PORT" among them replaced by a fresh pty's slave, and input
// on its stdin, and plays the beacon b.
session run_against_pty(std::vector<std::string> args, const std::string &input, const beacon &b)
{
    session r;
    descriptor master, slave, out_read, out_write, err_read, err_write;
    char slave_path[64];
    master.fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (master.fd < 0 || grantpt(master.fd) != 0 || unlockpt(master.fd) != 0
        || ptsname_r(master.fd, slave_path, sizeof slave_path) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << strerror(errno);
        return r;
    }
    r.port_path = slave_path;
    fcntl(master.fd, F_SETFD, FD_CLOEXEC);
    // Held open by the test, so that the master never reads as hung up before the program has
    // opened the slave, and its settings stay to be read after the program has gone.
    slave.fd = open(slave_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    const bool piped = pipe2(out_pipe, O_CLOEXEC) == 0 && pipe2(err_pipe, O_CLOEXEC) == 0;
    out_read.fd = out_pipe[0];
    out_write.fd = out_pipe[1];
    err_read.fd = err_pipe[0];
    err_write.fd = err_pipe[1];
    FILE *in = tmpfile();
    if (slave.fd < 0 || !piped || in == nullptr) {
        ADD_FAILURE() << "cannot open " << slave_path << ", a pipe or a file: " << strerror(errno);
        if (in != nullptr)
            fclose(in);
        return r;
    }
    fwrite(input.data(), 1, input.size(), in);
    fflush(in);
    rewind(in);
    // The port as another program may have left it: 115200 baud, 7 bits, even parity, two stop
    // bits, and DTR dropped on closing, as a serial port's is by default; a pty's is cooked,
    // with echo.
    termios left{};
    tcgetattr(slave.fd, &left);
    left.c_cflag = (left.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | HUPCL;
    cfsetispeed(&left, B115200);
    cfsetospeed(&left, B115200);
    EXPECT_EQ(tcsetattr(slave.fd, TCSANOW, &left), 0) << strerror(errno);

    std::vector<std::string> command{WSPR_TEST_EMULATOR};
    command.emplace_back(BEACON_CONSOLE_PATH);
    for (std::string &a : args) {
        // cppcheck-suppress useStlAlgorithm ; a transform into a back_inserter reads worse
        command.push_back(a == "PORT" ? r.port_path : a);
    }
    std::vector<char *> argv;
    for (std::string &a : command) {
        // cppcheck-suppress useStlAlgorithm ; a transform into a back_inserter reads worse
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char **e = environ; *e != nullptr; ++e)
        if (strncmp(*e, "TZ=", 3) != 0)
            env_strings.emplace_back(*e);
    env_strings.emplace_back(ZONE);
    std::vector<char *> env;
    for (std::string &e : env_strings) {
        // cppcheck-suppress useStlAlgorithm ; a transform into a back_inserter reads worse
        env.push_back(e.data());
    }
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fileno(in), 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
    r.start_ns = realtime_ns();
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    fclose(in);
    close(out_write.fd);
    close(err_write.fd);
    out_write.fd = err_write.fd = -1;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(rc);
        return r;
    }
    r.started = true;

    std::vector<pending_write> queue;  // in the order of their times
    const auto schedule = [&queue](int64_t from, const std::vector<chunk> &chunks, int line) {
        for (size_t i = 0; i < chunks.size(); ++i) {
            const pending_write w{from + chunks[i].after, chunks[i].text,
                                  i + 1 == chunks.size() ? line : -1};
            queue.insert(std::upper_bound(queue.begin(), queue.end(), w,
                                          [](const pending_write &a, const pending_write &c) {
                                              return a.at < c.at;
                                          }),
                         w);
        }
    };
    pollfd fds[3] = {{master.fd, POLLIN, 0}, {out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
    std::string partial;
    int64_t partial_first_ns = 0;
    bool set_up = false;
    r.finished = true;
    while (fds[1].fd >= 0 || fds[2].fd >= 0) {
        int64_t now = realtime_ns();
        if (now - r.start_ns > RUN_LIMIT) {
            kill(pid, SIGKILL);
            r.finished = false;
            break;
        }
        // The beacon starts once the port is raw: its reset is counted from there.
        termios t;
        if (!set_up && tcgetattr(slave.fd, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == 0) {
            set_up = true;
            schedule(now, b.own, -1);
        }
        int64_t next = set_up ? r.start_ns + RUN_LIMIT : now + MS;
        if (!queue.empty())
            next = std::min(next, queue.front().at);
        poll(fds, 3, static_cast<int>(std::max<int64_t>(next - now, 0) / MS + 1));
        now = realtime_ns();
        if (fds[0].revents & POLLIN) {
            std::string bytes;
            take(master.fd, bytes);
            r.received += bytes;
            for (char c : bytes) {
                if (partial.empty())
                    partial_first_ns = now;
                if (c != '\n') {
                    partial += c;
                    continue;
                }
                r.lines.push_back({partial, partial_first_ns, -1});
                schedule(now, b.answer(partial), static_cast<int>(r.lines.size()) - 1);
                partial.clear();
            }
        }
        for (int i = 1; i < 3; ++i)
            if ((fds[i].revents & (POLLIN | POLLHUP)) && !take(fds[i].fd, i == 1 ? r.out : r.err))
                fds[i].fd = -1;
        while (!queue.empty() && queue.front().at <= now) {
            const pending_write w = queue.front();
            queue.erase(queue.begin());
            put(master.fd, w.text);
            if (w.line >= 0)
                r.lines[static_cast<size_t>(w.line)].answered_ns = realtime_ns();
        }
    }
    r.end_ns = realtime_ns();
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.exit_status = WEXITSTATUS(status);
    // Whatever the program wrote last has a moment to arrive.
    pollfd last{master.fd, POLLIN, 0};
    while (poll(&last, 1, 100) > 0 && take(master.fd, r.received)) {
    }
    tcgetattr(slave.fd, &r.port);
    return r;
}

// 9600 baud 8N1, raw: no echo of the answers, no line translation, no XON/XOFF; DTR up after
// closing.
void expect_port_set_up(const termios &port)
{
    EXPECT_EQ(cfgetospeed(&port), B9600) << "the port's speed";
    EXPECT_EQ(cfgetispeed(&port), B9600) << "the port's speed";
    EXPECT_EQ(port.c_cflag & (CSIZE | PARENB | CSTOPB | HUPCL), tcflag_t{CS8})
        << "the port is not 8N1 with -hupcl";
    EXPECT_NE(port.c_cflag & CLOCAL, 0u) << "the port is not clocal";
    EXPECT_EQ(port.c_lflag & (ICANON | ECHO | ISIG), 0u) << "the port is not raw";
    EXPECT_EQ(port.c_oflag & OPOST, 0u) << "the port is not raw";
    EXPECT_EQ(port.c_iflag & (ICRNL | IXON), 0u) << "the port is not raw";
}

// The second that a line "time YYYY-MM-DD HH:MM:SS" names, in s since the epoch, or -1 for
// any other text or a date that does not exist.
int64_t named_second(const std::string &line)
{
    static const char form[] = "time dddd-dd-dd dd:dd:dd";
    if (line.size() != sizeof form - 1)
        return -1;
    for (size_t i = 0; i < line.size(); ++i)
        if (form[i] == 'd' ? line[i] < '0' || line[i] > '9' : line[i] != form[i])
            return -1;
    tm fields{};
    fields.tm_year = atoi(line.c_str() + 5) - 1900;
    fields.tm_mon = atoi(line.c_str() + 10) - 1;
    fields.tm_mday = atoi(line.c_str() + 13);
    fields.tm_hour = atoi(line.c_str() + 16);
    fields.tm_min = atoi(line.c_str() + 19);
    fields.tm_sec = atoi(line.c_str() + 22);
    const tm given = fields;
    const time_t t = timegm(&fields);
    // timegm carries a field out of range into the next; a real date comes back as it went in.
    if (fields.tm_year != given.tm_year || fields.tm_mon != given.tm_mon
        || fields.tm_mday != given.tm_mday || fields.tm_hour != given.tm_hour
        || fields.tm_min != given.tm_min || fields.tm_sec != given.tm_sec)
        return -1;
    return t;
}

// A beacon that answers show with its settings, a comment, and a report of its own in the
// middle of it, and every other line with ok.
const beacon SHOWING = [] {
    beacon b;
    b.own = {{100 * MS, BOOT_CHATTER}};
    b.answer = [](const std::string &line) {
        if (line != "show")
            return std::vector<chunk>{{20 * MS, "ok\r\n"}};
        return std::vector<chunk>{{20 * MS, "# settings from EEPROM copy 2\r\nset CALL QA7XYZ\r\n"},
                                  {300 * MS, "14:00 UTC: transmitting\r\nset LOCATOR JN39WE\r\n"},
                                  {600 * MS, "set POWER_DBM 27\r\n"},
                                  {650 * MS, "ok\r\n"}};
    };
    return b;
}();

}  // namespace

TEST(BeaconConsoleProgram, SendsEachLineOnlyOnceThePreviousOneIsAnswered)
{
    beacon b;
    // An answer that comes in two pieces, after a report that is none of it.
    b.answer = [](const std::string &) {
        return std::vector<chunk>{
            {200 * MS, "GPS: fix, 13:50:57 UTC\r\n"}, {400 * MS, "o"}, {500 * MS, "k\r\n"}};
    };
    const session r = run_against_pty(
        {"--wait", "0", "PORT", "set CALL QA7XYZ", "set LOCATOR JN39WE", "defaults"}, "", b);
    ASSERT_TRUE(r.started);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.received, "set CALL QA7XYZ\nset LOCATOR JN39WE\ndefaults\n");
    ASSERT_EQ(r.lines.size(), 3u);
    for (size_t i = 1; i < r.lines.size(); ++i)
        EXPECT_GE(r.lines[i].first_byte_ns, r.lines[i - 1].answered_ns)
            << "\"" << r.lines[i].text << "\" was sent before the answer to \""
            << r.lines[i - 1].text << "\" was complete";
    EXPECT_EQ(r.out, "ok\nok\nok\n");
    EXPECT_EQ(r.err, "beacon: GPS: fix, 13:50:57 UTC\nbeacon: GPS: fix, 13:50:57 UTC\n"
                     "beacon: GPS: fix, 13:50:57 UTC\n");
    EXPECT_EQ(r.exit_status, 0);
    expect_port_set_up(r.port);
}

// Each command's answer ends at its own last line; "carrier: off" comes of the beacon's own
// accord too, when a carrier's time is up, and then ends no other command's answer.
TEST(BeaconConsoleProgram, TakesEachCommandsAnswerToItsLastLine)
{
    beacon b;
    b.answer = [](const std::string &line) {
        if (line == "time 2026-12-21 14:00:05")
            return std::vector<chunk>{{50 * MS, "time set 2026-12-21 14:00:05\r\n"}};
        if (line == "carrier 60")
            return std::vector<chunk>{
                {50 * MS, "carrier: tone 0 14097097.803 Hz on CLK0 for 60 s\r\n"}};
        if (line == "carrier off")
            return std::vector<chunk>{{50 * MS, "carrier: off\r\n"}};
        if (line == "save")
            return std::vector<chunk>{{50 * MS, "saved\r\n"}};
        if (line == "set CALL QA7XYZ")
            return std::vector<chunk>{{50 * MS, "carrier: off\r\n"}, {300 * MS, "ok\r\n"}};
        return std::vector<chunk>{{50 * MS, "error: unknown command; try show\r\n"}};
    };
    const session r = run_against_pty({"--wait", "0", "PORT", "time 2026-12-21 14:00:05",
                                       "carrier 60", "carrier off", "set CALL QA7XYZ", "save"},
                                      "", b);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.received,
              "time 2026-12-21 14:00:05\ncarrier 60\ncarrier off\nset CALL QA7XYZ\nsave\n");
    EXPECT_EQ(r.out, "time set 2026-12-21 14:00:05\n"
                     "carrier: tone 0 14097097.803 Hz on CLK0 for 60 s\n"
                     "carrier: off\n"
                     "ok\n"
                     "saved\n");
    EXPECT_EQ(r.err, "beacon: carrier: off\n");
    EXPECT_EQ(r.exit_status, 0);
}

// show's answer kept in a file sets a beacon up again: its comment and ok are left out, as
// are blank lines, and trailing blanks and CRs go.
TEST(BeaconConsoleProgram, ShowsTheSettingsAndSendsThemBack)
{
    const session shown = run_against_pty({"--wait", "0.5", "PORT", "show"}, "", SHOWING);
    ASSERT_TRUE(shown.finished);
    EXPECT_EQ(shown.received, "show\n");
    ASSERT_EQ(shown.lines.size(), 1u);
    EXPECT_GE(shown.lines[0].first_byte_ns - shown.start_ns, 500 * MS)
        << "the line came before the wait was over";
    EXPECT_EQ(shown.out, "# settings from EEPROM copy 2\nset CALL QA7XYZ\nset LOCATOR JN39WE\n"
                         "set POWER_DBM 27\nok\n");
    EXPECT_EQ(shown.err, "beacon: QA7XYZ JN39 27 dBm every 10 min, tone 0 14097097.803 Hz\n"
                         "beacon: Si5351 ready\nbeacon: 14:00 UTC: transmitting\n");
    EXPECT_EQ(shown.exit_status, 0);

    const std::string file = "\n" + shown.out + "   \r\n#set POWER_DBM 10\nset POWER_DBM 23 \t\r\n";
    const session r = run_against_pty({"--wait", "0", "PORT"}, file, SHOWING);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.received, "set CALL QA7XYZ\nset LOCATOR JN39WE\nset POWER_DBM 27\n"
                          "set POWER_DBM 23\n");
    EXPECT_EQ(r.out, "ok\nok\nok\nok\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_status, 0);
    expect_port_set_up(r.port);
}

// The first error: answer is the last: nothing after it is sent, from the arguments or a file.
TEST(BeaconConsoleProgram, StopsAtTheFirstError)
{
    struct refused {
        const char *line;
        const char *answer;
    };
    for (const refused &c : {refused{"set POWER_DBM 99", "error: POWER_DBM: 0 to 60 dBm"},
                             refused{"transmit", "error: unknown command; try show"},
                             refused{"carrier 60", "error: carrier: a transmission is under way"},
                             refused{"time 2026-02-30 14:00:00", "error: no such date"}}) {
        beacon b;
        const std::string line = c.line, answer = c.answer;
        b.answer = [line, answer](const std::string &got) {
            return std::vector<chunk>{{20 * MS, got == line ? answer + "\r\n" : "ok\r\n"}};
        };
        const std::string sent = std::string("defaults\n") + c.line + "\n";
        for (bool from_file : {false, true}) {
            const session r =
                from_file ? run_against_pty({"--wait", "0", "PORT"}, sent + "save\n", b)
                          : run_against_pty({"--wait", "0", "PORT", "defaults", c.line, "save"},
                                            "", b);
            ASSERT_TRUE(r.finished);
            EXPECT_EQ(r.received, sent) << c.line;
            EXPECT_EQ(r.out, "ok\n" + answer + "\n");
            EXPECT_EQ(r.exit_status, 1) << c.line;
        }
    }
}

// A beacon that says nothing to a line, while it goes on with reports, fails the line after
// 2 s, not at the end of the reports.
TEST(BeaconConsoleProgram, FailsWhenNoAnswerComes)
{
    beacon b;
    b.answer = [](const std::string &) {
        std::vector<chunk> reports;
        for (int i = 1; i <= 12; ++i)
            reports.push_back({i * 500 * MS, "GPS: fix, 13:50:5" + std::to_string(i % 10)
                                                 + " UTC\r\n"});
        return reports;
    };
    const session r = run_against_pty({"--wait", "0", "PORT", "show", "save"}, "", b);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.received, "show\n");
    ASSERT_EQ(r.lines.size(), 1u);
    // The line is stamped when the test wakes to it, a little after the program has sent it.
    const int64_t waited = r.end_ns - r.lines[0].first_byte_ns;
    EXPECT_GE(waited, ANSWER_TIME - 20 * MS);
    EXPECT_LT(waited, 5 * S) << "the reports were taken for an answer";
    EXPECT_EQ(r.out, "");
    const std::string message =
        "beacon_console: no answer from " + r.port_path + " to \"show\"\n";
    ASSERT_GE(r.err.size(), message.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
    EXPECT_EQ(r.err.substr(0, 33), "beacon: GPS: fix, 13:50:51 UTC\nbe");
    EXPECT_EQ(r.exit_status, 1);
}

// A save during a transmission is answered when the transmission has ended.
TEST(BeaconConsoleProgram, WaitsForASave)
{
    beacon b;
    b.answer = [](const std::string &line) {
        if (line == "save")
            return std::vector<chunk>{{3 * S, "saved\r\n"}};
        return std::vector<chunk>{{20 * MS, "ok\r\n"}};
    };
    const session r = run_against_pty({"--wait", "0", "PORT", "save", "defaults"}, "", b);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.received, "save\ndefaults\n");
    EXPECT_EQ(r.out, "saved\nok\n");
    EXPECT_NE(r.err.find("beacon_console: waiting"), std::string::npos) << r.err;
    EXPECT_EQ(r.exit_status, 0);
}

// By default the program waits out the reset, passing on what the starting beacon says, and
// then sends the time line to end at the second it names.
TEST(BeaconConsoleProgram, SetsTheTimeToEndAtTheSecondItNames)
{
    // A second run if the first one's timing alone was off: a loaded machine can hold back a
    // wake-up by milliseconds, but does so seldom twice. Nothing on the way can make the line
    // end early: a timer does not fire before its time and a byte is stamped after it has
    // arrived.
    constexpr int64_t EARLIEST = -1 * MS;
    constexpr int64_t LATEST = 5 * MS;
    beacon b;
    b.own = {{1500 * MS, BOOT_CHATTER}};
    b.answer = [](const std::string &line) {
        return std::vector<chunk>{
            {0, named_second(line) >= 0 ? "time set " + line.substr(5) + "\r\n"
                                        : std::string("error: not a time line\r\n")}};
    };
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const session r = run_against_pty({"PORT", "--set-time"}, "", b);
        ASSERT_TRUE(r.started);
        ASSERT_TRUE(r.finished);
        ASSERT_EQ(r.lines.size(), 1u) << r.received;
        const std::string &line = r.lines[0].text;
        const int64_t second = named_second(line);
        ASSERT_GE(second, 0) << "not one time line: \"" << r.received << "\"";
        EXPECT_GE(r.lines[0].first_byte_ns - r.start_ns, DEFAULT_WAIT)
            << "the line came before the board's reset was over";
        EXPECT_EQ(r.out, "time set " + line.substr(5) + "\n");
        EXPECT_EQ(r.err, "beacon: QA7XYZ JN39 27 dBm every 10 min, tone 0 14097097.803 Hz\n"
                         "beacon: Si5351 ready\n");
        EXPECT_EQ(r.exit_status, 0);
        expect_port_set_up(r.port);

        const int64_t end_ns =
            r.lines[0].first_byte_ns + static_cast<int64_t>(line.size() + 1) * 10 * S / BAUD;
        const int64_t error_ns = end_ns - second * S;
        printf("attempt %d: %s ended %+.3f ms from its second\n", attempt, line.c_str(),
               static_cast<double>(error_ns) / MS);
        ASSERT_LT(error_ns, S / 2) << "the line names another second than the one it ends at";
        ASSERT_GT(error_ns, -S / 2) << "the line names another second than the one it ends at";
        if (HasFailure())
            return;
        if (error_ns >= EARLIEST && error_ns <= LATEST)
            return;
        if (attempt == 2)
            ADD_FAILURE() << "the line ended " << static_cast<double>(error_ns) / MS
                          << " ms from the second it names, outside " << EARLIEST / MS << " to +"
                          << LATEST / MS << " ms";
    }
}

TEST(BeaconConsoleProgram, SetTimeFailsOnARefusal)
{
    beacon b;
    b.answer = [](const std::string &) {
        return std::vector<chunk>{{20 * MS, "error: RTC not answering at 0x68\r\n"}};
    };
    const session r = run_against_pty({"--wait", "0", "PORT", "--set-time"}, "", b);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_GE(named_second(r.lines[0].text), 0) << r.lines[0].text;
    EXPECT_EQ(r.out, "error: RTC not answering at 0x68\n");
    EXPECT_EQ(r.exit_status, 1);
}

// Bad arguments are refused before the port is opened: the port named does not exist.
TEST(BeaconConsoleProgram, RefusesBadArguments)
{
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {},
             {"--help"},
             {"/nonexistent/ttyACM0", "--help"},
             {"--wait"},
             {"/nonexistent/ttyACM0", "--wait"},
             {"--wait", "x", "/nonexistent/ttyACM0", "show"},
             {"--wait", "-1", "/nonexistent/ttyACM0", "show"},
             {"--wait", "1.5s", "/nonexistent/ttyACM0", "show"},
             {"/nonexistent/ttyACM0", "--set-time", "show"},
             {"--bogus", "/nonexistent/ttyACM0", "show"},
             {"/nonexistent/ttyACM0", "show\nsave"}}) {
        const run_result r = run_program(BEACON_CONSOLE_PATH, args);
        std::string shown;
        for (const std::string &a : args)
            shown += " \"" + a + "\"";
        EXPECT_EQ(r.exit_status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.err.rfind("usage: beacon_console", 0), 0u) << shown << ": " << r.err;
    }
}

TEST(BeaconConsoleProgram, ReportsAPortThatCannotBeOpened)
{
    struct bad_port {
        const char *path;
        int error;
    };
    for (const bad_port &p : {bad_port{"/nonexistent/ttyACM0", ENOENT}, {"/dev/null", ENOTTY}}) {
        const run_result r = run_program(BEACON_CONSOLE_PATH, {"--wait", "0", p.path, "show"});
        EXPECT_EQ(r.exit_status, 1) << p.path;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("beacon_console: ") + p.path + ": " + strerror(p.error) + "\n");
    }
}
