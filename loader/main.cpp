// the serial loader: the board's console line set up as the kernel sets it
// up, then turns of the protocol until an image is in place, whose entry
// goes back to the entry code
#include "loader/protocol.h"

extern "C" {
void loader_line_init(void);
void loader_line_drain(void);
// from the link: where images may go, and where the loader itself begins
extern char _ram_start[], _loader_start[];
}

extern "C" uint64_t loader_main(void)
{
	loader_line_init();
	const loader_limits limits = { LOADER_BOARD, (uint64_t)(uintptr_t)_ram_start, (uint64_t)(uintptr_t)_loader_start };
	uint64_t entry;
	while (loader_turn(&limits, &entry) != LOADER_LOADED)
		;
	loader_line_drain();
	return entry;
}
