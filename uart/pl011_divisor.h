// the PL011's baud-rate divisor for a line speed, from its reference
// clock: it divides the clock by 16 times IBRD + FBRD / 64. in 64ths,
// rounded, that is 64 * clock / (16 * baud): the TRM's round(fraction *
// 64), carried into IBRD where the fraction rounds up to a whole. the
// PL011 takes 1 to 65535 (FBRD 0 at 65535). make (through the host's
// pl011_divisors) and the Pi boards' kernels work it out alike
#pragma once
#include <stdint.h>

static inline uint64_t pl011_sixty_fourths(uint32_t clock, uint32_t baud)
{
	return (4 * (uint64_t)clock + baud / 2) / baud;
}

static inline bool pl011_sixty_fourths_usable(uint64_t sixty_fourths)
{
	return sixty_fourths >= 64 && sixty_fourths <= 65535 * 64;
}
