// the PL011's reference clock, set through the firmware rather than
// assumed: config.txt's init_uart_clock fixes it only on a card that says
// so, and firmware has run it at other rates before (raspberrypi/firmware
// issue 951). the firmware is asked to run the UART's clock at
// BOARD_UART_CLOCK, the rate make worked the divisors out from; if it
// answers another rate, or refuses and reports the rate it runs, the
// divisors are worked out for that rate (circle asks the firmware too)
#include "board.h"
#include "platform/bcm283x/mailbox.h"
#include "uart/pl011_divisor.h"

enum : uint32_t {
	TAG_GET_CLOCK_RATE = 0x30002,   // clock id in; id and rate (Hz) out
	TAG_SET_CLOCK_RATE = 0x38002,   // id, rate, skip turbo in; id and rate out
	CLOCK_UART = 2,
	MESSAGE_WORDS = 9,
	ANSWER = 4,   // the tag's answer code; the clock's id and rate follow
};

uint32_t board_uart_ibrd, board_uart_fbrd;

// the UART clock's rate after one tag; 0 when the firmware did not answer it
static uint32_t uart_clock_after(uint32_t tag)
{
	alignas(16) volatile uint32_t m[MESSAGE_WORDS] = {
		MESSAGE_WORDS * 4, MAILBOX_REQUEST, tag, 12, MAILBOX_REQUEST, CLOCK_UART, BOARD_UART_CLOCK, 0, 0,
	};
	bool answered = mailbox_call(MAILBOX_PROPERTY, m) && (m[ANSWER] & MAILBOX_TAG_DONE) &&
			(m[ANSWER] & ~MAILBOX_TAG_DONE) >= 8 && m[ANSWER + 1] == CLOCK_UART;
	return answered ? m[ANSWER + 2] : 0;
}

extern "C" void board_uart_clock(void)
{
	uint32_t rate = uart_clock_after(TAG_SET_CLOCK_RATE);
	if (rate == 0)
		rate = uart_clock_after(TAG_GET_CLOCK_RATE);
	uint64_t sixty_fourths = rate != 0 && rate != BOARD_UART_CLOCK ? pl011_sixty_fourths(rate, UART_BAUD) : 0;
	if (pl011_sixty_fourths_usable(sixty_fourths)) {
		board_uart_ibrd = (uint32_t)(sixty_fourths / 64);
		board_uart_fbrd = (uint32_t)(sixty_fourths % 64);
	} else {
		board_uart_ibrd = UART_IBRD;
		board_uart_fbrd = UART_FBRD;
	}
}
