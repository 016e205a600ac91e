// the serial loader: the board's console line set up, then turns of the
// protocol until an image is in place, whose entry goes back to the entry
// code. images go between the RAM's start and the loader, and no higher
// than the ARM's RAM ends as the firmware reports it
#include "board.h"
#include "loader/protocol.h"

extern "C" {
void loader_line_init(void);
void loader_line_handover(void);
// from the link: where images may go, and where the loader itself begins
extern char _ram_start[], _loader_start[];
}

static uint64_t images_end(void)
{
	uint64_t end = (uint64_t)(uintptr_t)_loader_start;
	uint64_t ram_end = board_ram_end();
	return ram_end != 0 && ram_end < end ? ram_end : end;
}

extern "C" uint64_t loader_main(void)
{
	loader_line_init();
	const loader_limits limits = { LOADER_BOARD, (uint64_t)(uintptr_t)_ram_start, images_end() };
	uint64_t entry;
	while (loader_turn(&limits, &entry) != LOADER_LOADED)
		;
	loader_line_handover();
	return entry;
}
