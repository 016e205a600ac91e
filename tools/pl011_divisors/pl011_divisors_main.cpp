// make's helper for a board with a UART clock: the compiler's flags that
// set the PL011's divisors for BAUD (board.h reads UART_IBRD and
// UART_FBRD), or the refusal, from the code vtcon checks --baud with
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/pl011_divisors.h"

// the whole text a decimal number from 1 to UINT32_MAX
static bool parse_u32(const char *s, uint32_t *out)
{
	char *end = nullptr;
	errno = 0;
	unsigned long long v = strtoull(s, &end, 10);
	if (s[0] < '0' || s[0] > '9' || *end || errno || v == 0 || v > UINT32_MAX)
		return false;
	*out = (uint32_t)v;
	return true;
}

int main(int argc, char **argv)
{
	uint32_t clock = 0, baud = 0;
	if (argc != 3 || !parse_u32(argv[1], &clock)) {
		fprintf(stderr, "usage: pl011_divisors CLOCK_HZ BAUD\n");
		return 2;
	}
	if (!parse_u32(argv[2], &baud)) {
		fprintf(stderr, "BAUD=%s: not a line speed; a whole number of baud, such as 921600\n", argv[2]);
		return 1;
	}
	pl011_divisors d;
	if (!pl011_divisors_for(clock, baud, &d)) {
		fprintf(stderr, "BAUD=%s: %s\n", argv[2], pl011_refusal(clock, baud).c_str());
		return 1;
	}
	printf("-DUART_IBRD=%u -DUART_FBRD=%u\n", d.ibrd, d.fbrd);
	return 0;
}
