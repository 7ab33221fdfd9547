#include "run_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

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

    // posix_spawn takes char *const argv[] but does not write through it.
    std::vector<char *> argv{const_cast<char *>(path)};
    for (const std::string &a : args) {
        // cppcheck-suppress useStlAlgorithm ; a transform into a back_inserter reads worse
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid;
    const int rc = posix_spawn(&pid, path, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << path << ": " << strerror(rc);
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
