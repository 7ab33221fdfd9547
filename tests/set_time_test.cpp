// The README's command that sets a beacon's clock, run by bash against a pseudo-terminal in
// place of the board's serial port. The test plays the beacon on the master side: it says what
// a beacon says as it starts after the reset, stamps every byte that arrives with
// CLOCK_REALTIME, and answers the time line as the beacon's UART protocol does. A pty passes a
// write on at once, so the first byte arrives as the line starts on the wire, and at 9600 baud
// 8N1 (a start bit, eight data bits and a stop bit) the line ends 10 / 9600 s per byte later.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int64_t MS = 1000000;  // in ns
constexpr int64_t S = 1000 * MS;
constexpr int64_t BAUD = 9600;

// Opening an Uno's port resets it; the command must say nothing until the boot loader is done.
constexpr int64_t RESET_WAIT = 2 * S;
// When the test says what a starting beacon says: after the boot loader, within the wait.
constexpr int64_t BOOT_CHATTER_AT = 1500 * MS;
constexpr char BOOT_CHATTER[] =
    "QA7XYZ JN39WE 27 dBm every 10 min, tone 0 14097097.803 Hz\r\nSi5351 ready\r\n";
// The reset wait, up to a second to the boundary and the answer, with room for a loaded machine.
constexpr int64_t RUN_LIMIT = 9 * S;
// Nothing on the way can make the line end early: a timer does not fire before its time and a
// byte is stamped after it has arrived. Late it can be, by the command's wake-up from its sleep
// and the test's when the byte arrives, each of which a loaded machine can hold back.
constexpr int64_t EARLIEST = -1 * MS;
constexpr int64_t LATEST = 5 * MS;

// bash runs in a zone other than UTC, as a user's may: a line that named the local time
// would be five and a half hours off.
constexpr char ZONE[] = "TZ=XST-5:30";

int64_t realtime_ns()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * S + t.tv_nsec;
}

std::string file_text(const char *path)
{
    std::string s;
    FILE *f = fopen(path, "r");
    if (f == nullptr)
        return s;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        s.append(buf, n);
    fclose(f);
    return s;
}

// The second that a line "time YYYY-MM-DD HH:MM:SS\n" names, in s since the epoch, or -1 for
// any other text or a date that does not exist.
int64_t named_second(const std::string &line)
{
    static const char form[] = "time dddd-dd-dd dd:dd:dd\n";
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

struct session {
    bool started = false;
    bool finished = false;  // false when the command outran RUN_LIMIT and was killed
    int exit_status = -1;
    int64_t start_ns = 0;
    int64_t first_byte_ns = 0;  // when the first byte from the command arrived
    std::string received;       // every byte the command wrote to the port
    std::string out, err;
    termios port{};  // the port's settings as the command left them
};

// Reads what is there on fd into s; false at the end of the stream or on an error.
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

// Runs command with bash, its port a fresh pseudo-terminal's slave, and plays the beacon.
session run_against_pty(const std::string &command)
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
    fcntl(master.fd, F_SETFD, FD_CLOEXEC);
    // Held open by the test, so that the master never reads as hung up between the command's
    // opens of the slave, and what it wrote stays readable after it has gone.
    slave.fd = open(slave_path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    const bool piped = pipe2(out_pipe, O_CLOEXEC) == 0 && pipe2(err_pipe, O_CLOEXEC) == 0;
    out_read.fd = out_pipe[0];
    out_write.fd = out_pipe[1];
    err_read.fd = err_pipe[0];
    err_write.fd = err_pipe[1];
    if (slave.fd < 0 || !piped) {
        ADD_FAILURE() << "cannot open " << slave_path << " or a pipe: " << strerror(errno);
        return r;
    }
    // The port as another program may have left it: 115200 baud, 7 bits, even parity, two stop
    // bits, and DTR dropped on closing, as a serial port's is by default; a pty's is cooked,
    // with echo.
    termios left{};
    tcgetattr(slave.fd, &left);
    left.c_cflag = (left.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | HUPCL;
    cfsetispeed(&left, B115200);
    cfsetospeed(&left, B115200);
    EXPECT_EQ(tcsetattr(slave.fd, TCSANOW, &left), 0) << strerror(errno);

    // The block's first statement names the port.
    const std::string example = "port=/dev/ttyACM0;";
    if (command.compare(0, example.size(), example) != 0) {
        ADD_FAILURE() << "the command does not start with " << example;
        return r;
    }
    std::string script = "port=" + std::string(slave_path) + ";" + command.substr(example.size());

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
    std::string bash = "bash", dash_c = "-c";
    char *argv[] = {bash.data(), dash_c.data(), script.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
    // Its own process group, which the test can stop whole: bash, its subshell and theirs.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    r.start_ns = realtime_ns();
    pid_t pid;
    const int rc = posix_spawnp(&pid, "bash", &actions, &attributes, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out_write.fd);
    close(err_write.fd);
    out_write.fd = err_write.fd = -1;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start bash: " << strerror(rc);
        return r;
    }
    r.started = true;

    // Until the command has closed its output and its errors, or has run too long.
    pollfd fds[3] = {{master.fd, POLLIN, 0}, {out_read.fd, POLLIN, 0}, {err_read.fd, POLLIN, 0}};
    std::string *texts[3] = {&r.received, &r.out, &r.err};
    bool chattered = false, answered = false;
    r.finished = true;
    while (fds[1].fd >= 0 || fds[2].fd >= 0) {
        const int64_t now = realtime_ns();
        if (now - r.start_ns > RUN_LIMIT) {
            kill(-pid, SIGKILL);
            r.finished = false;
            break;
        }
        const int64_t next = r.start_ns + (chattered ? RUN_LIMIT : BOOT_CHATTER_AT);
        poll(fds, 3, static_cast<int>((next - now) / MS + 1));
        const int64_t arrival = realtime_ns();
        if ((fds[0].revents & POLLIN) && r.received.empty())
            r.first_byte_ns = arrival;
        for (int i = 0; i < 3; ++i)
            if ((fds[i].revents & (POLLIN | POLLHUP)) && !take(fds[i].fd, *texts[i]))
                fds[i].fd = -1;
        if (!chattered && arrival - r.start_ns >= BOOT_CHATTER_AT) {
            put(master.fd, BOOT_CHATTER);
            chattered = true;
        }
        const size_t end = r.received.find('\n');
        if (!answered && end != std::string::npos) {
            const std::string line = r.received.substr(0, end + 1);
            put(master.fd, named_second(line) >= 0 ? "time set " + line.substr(5, 19) + "\r\n"
                                                   : std::string("error: not a time line\r\n"));
            answered = true;
        }
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.exit_status = WEXITSTATUS(status);
    // Whatever the command wrote last, or an echo of the answer, has a moment to arrive.
    pollfd last{master.fd, POLLIN, 0};
    while (poll(&last, 1, 100) > 0 && take(master.fd, r.received)) {
    }
    tcgetattr(slave.fd, &r.port);
    return r;
}

bool bash_has_epochrealtime(std::string &version)
{
    std::string bash = "bash", dash_c = "-c", script = "echo \"$BASH_VERSION\"";
    char *argv[] = {bash.data(), dash_c.data(), script.data(), nullptr};
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid;
    const int rc = posix_spawnp(&pid, "bash", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc == 0) {
        while (take(out[0], version)) {
        }
        waitpid(pid, nullptr, 0);
    }
    close(out[0]);
    while (!version.empty() && version.back() == '\n')
        version.pop_back();
    return atoi(version.c_str()) >= 5;
}

}  // namespace

TEST(SetTimeCommand, SendsTheLineToEndAtTheSecondItNames)
{
    std::string version;
    if (!bash_has_epochrealtime(version))
        GTEST_SKIP() << "the command needs bash 5, for EPOCHREALTIME; bash here: "
                     << (version.empty() ? "none" : version);
    const std::string command = file_text(SET_TIME_COMMAND_PATH);
    ASSERT_FALSE(command.empty()) << SET_TIME_COMMAND_PATH;
    if (const char *locale = getenv("LC_ALL"))
        printf("bash runs in the locale %s, %s\n", locale, ZONE);

    // A second run if the first one's timing alone was off: a loaded machine can hold back a
    // wake-up by milliseconds, but does so seldom twice.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const session r = run_against_pty(command);
        ASSERT_TRUE(r.started);
        ASSERT_TRUE(r.finished) << "the command ran for more than " << RUN_LIMIT / S << " s";

        // 9600 baud 8N1, raw: no echo of the answer, no line translation, no XON/XOFF; DTR up
        // after closing.
        EXPECT_EQ(cfgetospeed(&r.port), B9600) << "the port's speed";
        EXPECT_EQ(cfgetispeed(&r.port), B9600) << "the port's speed";
        EXPECT_EQ(r.port.c_cflag & (CSIZE | PARENB | CSTOPB | HUPCL), tcflag_t{CS8})
            << "the port is not 8N1 with -hupcl";
        EXPECT_EQ(r.port.c_lflag & (ICANON | ECHO | ISIG), 0u) << "the port is not raw";
        EXPECT_EQ(r.port.c_oflag & OPOST, 0u) << "the port is not raw";
        EXPECT_EQ(r.port.c_iflag & (ICRNL | IXON), 0u) << "the port is not raw";

        const int64_t second = named_second(r.received);
        ASSERT_GE(second, 0) << "not one time line: \"" << r.received << "\"";
        EXPECT_GE(r.first_byte_ns - r.start_ns, RESET_WAIT)
            << "the line came before the board's reset was over";
        EXPECT_EQ(r.out, "time set " + r.received.substr(5, 19) + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_status, 0);

        const int64_t end_ns =
            r.first_byte_ns + static_cast<int64_t>(r.received.size()) * 10 * S / BAUD;
        const int64_t error_ns = end_ns - second * S;
        printf("attempt %d: %s ended %+.3f ms from its second\n", attempt,
               r.received.substr(0, r.received.size() - 1).c_str(),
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
