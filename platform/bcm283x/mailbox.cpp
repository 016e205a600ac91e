// the ARM's side of mailbox 0 (firmware to ARM) and mailbox 1 (ARM to
// firmware), polled. a message is a buffer address with the channel in
// its low four bits, hence the 16-byte alignment
#include "platform/bcm283x/mailbox.h"

#include "board.h"

enum : uint32_t {
	READ = 0x00,
	READ_STATUS = 0x18,
	WRITE = 0x20,
	WRITE_STATUS = 0x38,
	STATUS_EMPTY = 1u << 30,
	STATUS_FULL = 1u << 31,
	// the VideoCore sees the ARM's RAM from 0xc0000000 without its own
	// cache in between: the ARM runs uncached, so the two agree
	BUS_UNCACHED = 0xc0000000,
};

static volatile uint32_t *reg(uint32_t off)
{
	return (volatile uint32_t *)(BOARD_MAILBOX + off);
}

extern "C" bool mailbox_call(uint32_t channel, volatile uint32_t *message)
{
	uint32_t letter = ((uint32_t)(uintptr_t)message | BUS_UNCACHED) | channel;
	while (*reg(WRITE_STATUS) & STATUS_FULL)
		;
	// the message and the mailbox are different agents: the message is
	// all in memory before the doorbell rings (circle does the same)
	asm volatile("dsb sy" ::: "memory");
	*reg(WRITE) = letter;
	// answers to other messages, none of which this kernel sends, are
	// passed over
	for (;;) {
		while (*reg(READ_STATUS) & STATUS_EMPTY)
			;
		if (*reg(READ) == letter)
			break;
	}
	// and the answer is read only after the mailbox said it is there,
	// in memory the compiler does not see written
	asm volatile("dmb sy" ::: "memory");
	return message[1] == MAILBOX_SUCCESS;
}
