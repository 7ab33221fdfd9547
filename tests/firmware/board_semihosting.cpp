// Cortex-M under QEMU: newlib's rdimon library does its input and output and its exit
// through semihosting calls into the host, so the exit status becomes QEMU's.
#include "board.h"

#include <stdio.h>
#include <stdlib.h>

void board_init() {}

void board_print(const char *text)
{
    fputs(text, stdout);
}

void board_finish(bool passed)
{
    puts(passed ? "PASS" : "FAIL");
    exit(passed ? 0 : 1);
}
