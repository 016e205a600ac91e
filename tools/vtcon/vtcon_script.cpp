// --cmd: the commands typed one by one, each answered before the next;
// with --grab the screen afterwards
#include <cstdio>
#include <unistd.h>

#include "tools/vtcon/vtcon_machine.h"
#include "tools/vtcon/vtcon_modes.h"
#include "tools/vtcon/vtcon_term.h"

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
	std::string ppm, shown;
	if (o.grab) {
		if (!vtcon_grab_screen(*l.machine, &ppm, &why))
			return vtcon_fail(l, why, "");
		vtcon_console_image(c, ppm, &shown);
		vtcon_emit(1, shown);
	}
	if (c.failed) {
		fprintf(stderr, "vtcon: %d frame(s) not saved\n", c.failed);
		return 1;
	}
	return 0;
}
