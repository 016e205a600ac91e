// polled driver for the board's PL011: no interrupts, no FIFOs, no
// buffer. every register access is one whole 32-bit word.
#include "uart/uart.h"

#include "board.h"

enum : uint32_t {
	UARTDR = 0x00,
	UARTFR = 0x18,
	UARTIBRD = 0x24,
	UARTFBRD = 0x28,
	UARTLCR_H = 0x2c,
	UARTCR = 0x30,
	UARTIMSC = 0x38,
};

enum : uint32_t {
	FR_RXFE = 1u << 4,
	FR_TXFF = 1u << 5,
};

#ifdef UART_REG_HOOKS
// host builds route the register block to a fake device
extern "C" uint32_t uart_reg_read(uint32_t off);
extern "C" void uart_reg_write(uint32_t off, uint32_t v);
static uint32_t reg_read(uint32_t off)
{
	return uart_reg_read(off);
}
static void reg_write(uint32_t off, uint32_t v)
{
	uart_reg_write(off, v);
}
#else
static uint32_t reg_read(uint32_t off)
{
	return *(volatile uint32_t *)(BOARD_UART_BASE + off);
}
static void reg_write(uint32_t off, uint32_t v)
{
	*(volatile uint32_t *)(BOARD_UART_BASE + off) = v;
}
#endif

extern "C" void uart_init(void)
{
	board_uart_pins();
	reg_write(UARTCR, 0);     // disabled while reprogrammed
	reg_write(UARTIMSC, 0);   // every interrupt source masked
	reg_write(UARTIBRD, BOARD_UART_IBRD);
	reg_write(UARTFBRD, BOARD_UART_FBRD);
	reg_write(UARTLCR_H, 0x60);   // 8N1, FIFOs off; latches the divisors
	reg_write(UARTCR, 0x301);     // UARTEN | TXE | RXE
}

extern "C" void uart_putc(char c)
{
	while (reg_read(UARTFR) & FR_TXFF)
		;
	reg_write(UARTDR, (uint8_t)c);
}

extern "C" void uart_puts(const char *s)
{
	for (; *s; s++) {
		if (*s == '\n')
			uart_putc('\r');
		uart_putc(*s);
	}
}

// receive errors (bits 11:8) are not looked at
extern "C" char uart_getc(void)
{
	while (reg_read(UARTFR) & FR_RXFE)
		;
	return (char)(reg_read(UARTDR) & 0xff);
}
