// the PL011's baud-rate divisors for a line speed, from the UART's
// reference clock: what make builds a Pi's kernel with (BAUD=) and what
// vtcon's --baud must match
#pragma once
#include <cstdint>
#include <string>

struct pl011_divisors {
	uint32_t ibrd = 0;   // UARTIBRD, the divisor's integer part
	uint32_t fbrd = 0;   // UARTFBRD, its fraction in 64ths
	double rate = 0;     // the speed they give, in baud
	double error = 0;    // rate over the speed asked for, less 1
};

// the divisors for baud from a clock of clock Hz; false when the PL011
// cannot make that speed
bool pl011_divisors_for(uint32_t clock, uint32_t baud, pl011_divisors *d);

// why the clock cannot make baud (1 or more), and the two standard speeds
// (those a serial port offers) nearest it that it can
std::string pl011_refusal(uint32_t clock, uint32_t baud);
