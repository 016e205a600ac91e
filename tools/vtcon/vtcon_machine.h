// the machine vtcon starts: QEMU as the options ask for it, its kernel
// image checked before anything runs; how it ended; its screen
#pragma once
#include <cstdint>
#include <string>

#include "host/qemu.h"
#include "tools/vtcon/vtcon_options.h"

// an image at that address belongs in the board's RAM; if not, the reason
bool vtcon_linked_for(const qemu_board &board, const std::string &path, uint64_t at, std::string *error);

// the QEMU the options ask for, its kernel checked; false with the reason
bool vtcon_qemu_config(const vtcon_options &o, qemu_config *c, std::string *error);

// how QEMU ended and what it said, for a line that went away; nothing
// for no machine (a line vtcon did not start), while it still runs or
// when it ended well
void vtcon_report_qemu(qemu_machine *m);

// the screen as QEMU shows it, as a PPM; false with the reason
bool vtcon_grab_screen(qemu_machine &m, std::string *ppm, std::string *why);
