// the Pi's GPIO block: the two pins the console's PL011 uses, their pulls
// switched off the way the board's SoC does it
#include "board.h"

enum : uint32_t {
	GPFSEL1 = 0x04,              // function of pins 10-19, three bits each
	GPPUD = 0x94,                // pull-up/down control for the pins clocked next
	GPPUDCLK0 = 0x98,            // pins 0-31: which take the GPPUD setting
	PUP_PDN_CNTRL_REG0 = 0xe4,   // pins 0-15, two bits each: 00 no pull
	FSEL_MASK = 7,
	FSEL_ALT0 = 4,
	TXD_PIN = 14,
	RXD_PIN = 15,
};

static volatile uint32_t *reg(uint32_t off)
{
	return (volatile uint32_t *)(BOARD_GPIO + off);
}

// the pin's function select field in GPFSEL1 set to f
static uint32_t with_function(uint32_t sel, uint32_t pin, uint32_t f)
{
	uint32_t shift = (pin - 10) * 3;
	return (sel & ~(FSEL_MASK << shift)) | f << shift;
}

// the pull control wants its signals held 150 core cycles
static void wait_cycles(int n)
{
	for (int i = 0; i < n; i++)
		asm volatile("nop");
}

static void pulls_off_clocked(void)
{
	*reg(GPPUD) = 0;
	wait_cycles(150);
	*reg(GPPUDCLK0) = 1u << TXD_PIN | 1u << RXD_PIN;
	wait_cycles(150);
	*reg(GPPUDCLK0) = 0;
}

static void pulls_off_pup_pdn(void)
{
	uint32_t pulls = *reg(PUP_PDN_CNTRL_REG0);
	*reg(PUP_PDN_CNTRL_REG0) = pulls & ~(3u << 2 * TXD_PIN | 3u << 2 * RXD_PIN);
}

extern "C" void board_uart_pins(void)
{
	uint32_t sel = *reg(GPFSEL1);
	*reg(GPFSEL1) = with_function(with_function(sel, TXD_PIN, FSEL_ALT0), RXD_PIN, FSEL_ALT0);

	// no pull on either: the adapter on the other end drives the lines
	if (BOARD_PULL_CONTROL == BCM_PULL_PUP_PDN)
		pulls_off_pup_pdn();
	else
		pulls_off_clocked();
}
