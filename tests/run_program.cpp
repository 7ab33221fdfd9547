#include "run_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

// The command line that a program of the target is started with comes after the emulator's
// in a cross build (tests/CMakeLists.txt says why); natively the program starts directly.
#ifndef WSPR_TEST_EMULATOR
#define WSPR_TEST_EMULATOR
#endif

static std::string contents(FILE *f)
{
    std::string s;
    char buf[4096];
    rewind(f);
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        s.append(buf, n);
    return s;
}

run_result run_program(const char *path, const std::vector<std::string> &args, stdout_to where)
{
    run_result result{-1, {}, {}};
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    if (out == nullptr || err == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        if (out != nullptr)
            fclose(out);
        if (err != nullptr)
            fclose(err);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    switch (where) {
    case stdout_to::capture:
        posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
        break;
    case stdout_to::dev_full:
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        break;
    case stdout_to::closed:
        posix_spawn_file_actions_addclose(&actions, 1);
        break;
    }
    posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);

    std::vector<std::string> command{WSPR_TEST_EMULATOR};
    command.emplace_back(path);
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : command) {
        // cppcheck-suppress useStlAlgorithm ; a transform into a back_inserter reads worse
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // posix_spawnp looks the emulator up on PATH; a path with a slash is taken as it is.
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << strerror(rc);
    } else {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.exit_status = WEXITSTATUS(status);
        result.out = contents(out);
        result.err = contents(err);
    }
    fclose(out);
    fclose(err);
    return result;
}
