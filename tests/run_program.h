// Runs a built program as a child process and collects what it did.
#ifndef WSPR_TESTS_RUN_PROGRAM_H
#define WSPR_TESTS_RUN_PROGRAM_H

#include <string>
#include <vector>

enum class stdout_to { capture, dev_full, closed };

struct run_result {
    int exit_status;  // -1 when the child did not exit normally
    std::string out;  // empty unless stdout_to::capture
    std::string err;
};

// Starts path with args (argv[1] onwards), through the emulator in a cross build, and waits
// for it; stdout goes where `where` says, stderr is always captured.
run_result run_program(const char *path, const std::vector<std::string> &args,
                       stdout_to where = stdout_to::capture);

#endif
