// --cmd: the commands typed one by one, each answered before the next;
// with --grab the screen afterwards, with --grab-depth the depths
#include <cstdio>
#include <unistd.h>

#include "tools/vtcon/vtcon_depth.h"
#include "tools/vtcon/vtcon_machine.h"
#include "tools/vtcon/vtcon_modes.h"
#include "tools/vtcon/vtcon_term.h"

// a picture of the machine's, saved as a frame (the next number, or file)
// and shown
static void show_picture(vtcon_console &c, const std::string &ppm, const std::string &file)
{
	std::string shown;
	c.frame_file = file;
	vtcon_console_image(c, ppm, &shown);
	vtcon_emit(1, shown);
}

int vtcon_run_script(const vtcon_options &o, vtcon_line &l)
{
	vtcon_console c = vtcon_console_for(o);
	// a frame's progress for the person watching; stdout, which scripts
	// and the tests compare byte for byte, never has it
	c.progress.fd = isatty(2) ? 2 : -1;
	std::string why;
	if (!vtcon_first_prompt(l, c, o, 1, &why))
		return vtcon_fail(l, why, "");
	for (const std::string &cmd : o.cmds)
		if (!vtcon_run_line(l, c, cmd, o, 1, &why))
			return vtcon_fail(l, why, cmd);
	vtcon_emit(1, "\r\n");
	std::string ppm;
	if (o.grab) {
		if (!vtcon_grab_screen(*l.machine, &ppm, &why))
			return vtcon_fail(l, why, "");
		show_picture(c, ppm, "");
	}
	if (!o.grab_depth.empty()) {
		if (!vtcon_grab_depth(o, *l.machine, &ppm, &why))
			return vtcon_fail(l, why, "");
		show_picture(c, ppm, o.grab_depth);
	}
	if (c.failed) {
		fprintf(stderr, "vtcon: %d frame(s) not saved\n", c.failed);
		return 1;
	}
	return 0;
}
