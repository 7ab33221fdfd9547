// What the known-answer firmware needs of a board: a way to print text and a way to end
// the run with its verdict.
#ifndef WSPR_FIRMWARE_BOARD_H
#define WSPR_FIRMWARE_BOARD_H

void board_init();
void board_print(const char *text);
// Prints the verdict, PASS or FAIL, as the last line and stops.
[[noreturn]] void board_finish(bool passed);

#endif
