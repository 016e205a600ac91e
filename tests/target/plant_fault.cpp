// the kernel with faults to plant, for the tests of how a fault is told:
// linked with --wrap=uart_getc, so every byte the shell reads passes
// through here first, and a control byte the shell would drop anyway
// (Ctrl-B to Ctrl-F) makes the fault of its number, as a learner's change
// would, from inside the running shell
#include "uart/uart.h"

#include "tests/target/plant_fault.h"

extern "C" char __real_uart_getc(void);

// where this board has neither RAM nor a device
static volatile uint32_t *const NOTHING = (volatile uint32_t *)PLANT_NOTHING_AT;

// the byte reaches the shell unseen unless it plants a fault
static char plant_keep = 0;

__attribute__((noinline)) static void plant_undefined_instruction(void)
{
	asm volatile("udf #7");
}

__attribute__((noinline)) static void plant_store_outside_ram(void)
{
	*NOTHING = 42u;
}

// a word one byte past an aligned address: with the MMU off every access
// is to Device memory, where a real core takes an alignment fault
__attribute__((noinline)) static void plant_unaligned_store(void)
{
	*(volatile uint32_t *)((uintptr_t)&plant_keep + 1) = 42u;
}

__attribute__((noinline)) static void plant_branch_to_nothing(void)
{
	((void (*)(void))NOTHING)();
}

// each call takes a page of stack and writes its lowest word, so the stack
// runs down past its bottom into the image below it long before the depth
// that would end it (4 GiB of stack)
__attribute__((noinline)) static void plant_stack_overflow(uint32_t depth)
{
	volatile uint32_t page[1024];
	page[0] = depth;
	if (depth < 0x100000u)
		plant_stack_overflow(depth + 1);
	page[1023] = page[0];
}

extern "C" char __wrap_uart_getc(void)
{
	char c = __real_uart_getc();
	switch (c) {
	case PLANT_UNDEFINED_INSTRUCTION: plant_undefined_instruction(); break;
	case PLANT_STORE_OUTSIDE_RAM: plant_store_outside_ram(); break;
	case PLANT_UNALIGNED_STORE: plant_unaligned_store(); break;
	case PLANT_BRANCH_TO_NOTHING: plant_branch_to_nothing(); break;
	case PLANT_STACK_OVERFLOW: plant_stack_overflow(0); break;
	}
	return c;
}
