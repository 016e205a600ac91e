// the ARM's share of the RAM as the firmware reports it: it starts at 0
// and ends where the VideoCore's begins, which config.txt's gpu_mem moves
// (76 MiB below 1 GiB by default on the boards with 1 GiB or more)
#include "board.h"
#include "platform/bcm283x/mailbox.h"

enum : uint32_t {
	TAG_ARM_MEMORY = 0x00010005,   // answers base and size, a word each
	MESSAGE_WORDS = 8,
	ANSWER = 4,   // the tag's answer code; the base and size follow
};

extern "C" uint64_t board_ram_end(void)
{
	alignas(16) volatile uint32_t m[MESSAGE_WORDS] = {
		MESSAGE_WORDS * 4, MAILBOX_REQUEST, TAG_ARM_MEMORY, 8, 0, 0, 0, 0,
	};
	if (!mailbox_call(MAILBOX_PROPERTY, m) || !(m[ANSWER] & MAILBOX_TAG_DONE))
		return 0;
	return (uint64_t)m[ANSWER + 1] + m[ANSWER + 2];
}
