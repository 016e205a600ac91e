// the Pi's GPIO block: the two pins the console's PL011 uses, RX pulled
// up so that an unplugged adapter leaves the line idle rather than
// floating (as Linux's device trees for these boards have it), TX with no
// pull, since the Pi drives it; and Bluetooth's UART pins, GPIO 30 to 33,
// which the firmware leaves wired to the same PL011 without
// dtoverlay=disable-bt, made inputs (as circle does). the pulls are set
// the way the board's SoC does it
#include "board.h"

enum : uint32_t {
	GPFSEL1 = 0x04,              // function of pins 10-19, three bits each
	GPFSEL3 = 0x0c,              // function of pins 30-39
	GPPUD = 0x94,                // pull-up/down control for the pins clocked next
	GPPUDCLK0 = 0x98,            // pins 0-31: which take the GPPUD setting
	PUP_PDN_CNTRL_REG0 = 0xe4,   // pins 0-15, two bits each
	FSEL_MASK = 7,
	FSEL_INPUT = 0,
	FSEL_ALT0 = 4,
	TXD_PIN = 14,
	RXD_PIN = 15,
	BT_FIRST_PIN = 30,
	BT_LAST_PIN = 33,
	PULL_NONE = 0,   // in GPPUD and in PUP_PDN_CNTRL's two bits alike
	PULL_UP_CLOCKED = 2,
	PULL_UP_PUP_PDN = 1,
};

static volatile uint32_t *reg(uint32_t off)
{
	return (volatile uint32_t *)(BOARD_GPIO + off);
}

// a write that has reached the block before anything after it is timed
static void put(uint32_t off, uint32_t v)
{
	*reg(off) = v;
	asm volatile("dsb sy" ::: "memory");
}

// the pin's function select field, in the register of its ten, set to f
static uint32_t with_function(uint32_t sel, uint32_t pin, uint32_t f)
{
	uint32_t shift = pin % 10 * 3;
	return (sel & ~(FSEL_MASK << shift)) | f << shift;
}

static uint64_t counter(void)
{
	uint64_t ticks;
	asm volatile("isb\n\tmrs %0, cntpct_el0" : "=r"(ticks));
	return ticks;
}

// the pull sequence wants its signals held 150 cycles of the VideoCore's
// clock; Linux waits a microsecond (udelay(1)), timed here on the
// architectural counter, whatever the core's own speed
static void wait_a_microsecond(void)
{
	const uint64_t start = counter(), ticks = board_counter_hz() / 1000000 + 1;
	while (counter() - start < ticks)
		;
}

// the BCM2835 to 2837: the setting clocked into the pins named
static void pull_clocked(uint32_t pull, uint32_t pins)
{
	put(GPPUD, pull);
	wait_a_microsecond();
	put(GPPUDCLK0, pins);
	wait_a_microsecond();
	put(GPPUD, PULL_NONE);
	put(GPPUDCLK0, 0);
}

static void pulls_clocked(void)
{
	pull_clocked(PULL_UP_CLOCKED, 1u << RXD_PIN);
	pull_clocked(PULL_NONE, 1u << TXD_PIN);
}

// the BCM2711: two bits a pin
static void pulls_pup_pdn(void)
{
	uint32_t pulls = *reg(PUP_PDN_CNTRL_REG0) & ~(3u << 2 * TXD_PIN | 3u << 2 * RXD_PIN);
	put(PUP_PDN_CNTRL_REG0, pulls | PULL_NONE << 2 * TXD_PIN | PULL_UP_PUP_PDN << 2 * RXD_PIN);
}

extern "C" void board_uart_pins(void)
{
	uint32_t sel = *reg(GPFSEL1);
	put(GPFSEL1, with_function(with_function(sel, TXD_PIN, FSEL_ALT0), RXD_PIN, FSEL_ALT0));
	sel = *reg(GPFSEL3);
	for (uint32_t pin = BT_FIRST_PIN; pin <= BT_LAST_PIN; pin++)
		sel = with_function(sel, pin, FSEL_INPUT);
	put(GPFSEL3, sel);

	if (BOARD_PULL_CONTROL == BCM_PULL_PUP_PDN)
		pulls_pup_pdn();
	else
		pulls_clocked();
	board_uart_clock();
}
