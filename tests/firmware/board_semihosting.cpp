// Cortex-M under QEMU: newlib's rdimon library does its input and output and its exit
// through semihosting calls into the host, so the exit status becomes QEMU's.
#include "board.h"

#include <stdio.h>
#include <stdlib.h>

// librdimon's: opens the host's standard streams, which newlib's plain crt0 leaves alone.
extern "C" void initialise_monitor_handles(void);

void board_init()
{
    initialise_monitor_handles();
}

// QEMU does not model the cores' timing, so there are no cycles to count.
void board_cycles_start() {}

uint32_t board_cycles()
{
    return 0;
}

void board_print(const char *text)
{
    fputs(text, stdout);
}

void board_finish(bool passed)
{
    puts(passed ? "PASS" : "FAIL");
    exit(passed ? 0 : 1);
}
