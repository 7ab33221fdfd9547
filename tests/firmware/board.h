// What the known-answer firmware needs of a board: a way to print text, a cycle count and a
// way to end the run with its verdict.
#ifndef WSPR_FIRMWARE_BOARD_H
#define WSPR_FIRMWARE_BOARD_H

#include <stdint.h>

void board_init();
void board_print(const char *text);
// Starts counting CPU cycles; board_cycles then gives those since, to the board's
// resolution, or 0 where the board cannot count them.
void board_cycles_start();
uint32_t board_cycles();
// Prints the verdict, PASS or FAIL, as the last line and stops.
[[noreturn]] void board_finish(bool passed);

#endif
