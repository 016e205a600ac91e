// vtcon's modes: the commands of --cmd, the --turntable GIF and the
// console on the user's terminal, each on an open line; --show, a frame
// from a file; and --load, first, an image sent on the line to the board's
// serial loader or to U-Boot
#pragma once
#include <cstddef>
#include <string>

#include "tools/vtcon/vtcon_line.h"
#include "tools/vtcon/vtcon_options.h"

int vtcon_run_script(const vtcon_options &o, vtcon_line &l);
int vtcon_run_turntable(const vtcon_options &o, vtcon_line &l);
int vtcon_run_interactive(const vtcon_options &o, vtcon_line &l);
int vtcon_show_file(const vtcon_options &o);

// --load: the image sent to the serial loader on the open line; false with
// the reason
bool vtcon_load(const vtcon_options &o, vtcon_line &l, std::string *why);
// --load --uboot: the image sent to U-Boot on the open line (loady) and
// started (booti); false with the reason
bool vtcon_load_uboot(const vtcon_options &o, vtcon_line &l, std::string *why);
// the bar of a transfer on stderr (vtcon_load_progress_text), name's bytes
// done of total, before at the last call
void vtcon_show_load_progress(const std::string &name, size_t before, size_t done, size_t total);
