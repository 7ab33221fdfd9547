/* The two words that a Cortex-M core reads from address 0 at reset: the initial stack
   pointer and the reset handler. The handler is newlib's crt0, which sets up stack and
   heap, clears .bss, runs the constructors and ends with exit(main()). */
#include <stdint.h>

extern char __stack[];
void _start(void);

__attribute__((section(".vectors"), used))
static const uintptr_t vectors[2] = {(uintptr_t)__stack, (uintptr_t)_start};
