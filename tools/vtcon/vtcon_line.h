// the serial line to the kernel and what each of vtcon's modes does on
// it: open it (QEMU's own, a socket or a port), read it into the console,
// type a line and wait for the prompt, take the screen, tell a failure
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "host/qemu.h"
#include "host/serial.h"
#include "tools/vtcon/vtcon_console.h"
#include "tools/vtcon/vtcon_options.h"

using clock_type = std::chrono::steady_clock;

// how long a mode waits on the line (and the keys) at a time
inline constexpr int VTCON_POLL_MS = 100;

// the serial line to the kernel: QEMU's own, or one that was already there
struct vtcon_line {
	std::unique_ptr<qemu_machine> machine;
	serial_session attached;
	serial_session *s = nullptr;
	// the kernel prints its first prompt by itself: QEMU has just booted
	// it, or the serial loader has just entered it
	bool kernel_boots = false;
};

// an image at that address belongs in the board's RAM; if not, the reason
bool vtcon_linked_for(const qemu_board &board, const std::string &path, uint64_t at, std::string *error);

// the QEMU the options ask for, its kernel checked; false with the reason
bool vtcon_qemu_config(const vtcon_options &o, qemu_config *c, std::string *error);

// QEMU booting the kernel the options name, checked first, or the line
// they attach to; false with the reason
bool vtcon_line_open(const vtcon_options &o, vtcon_line &l, std::string *error);

// how QEMU ended and what it said, for a line that went away; nothing
// while it still runs or when it ended well
void vtcon_report_qemu(const vtcon_line &l);

// s written whole to fd (-1: nowhere)
void vtcon_emit(int fd, const std::string &s);

// the console the options ask for: where frames go, the preview
vtcon_console vtcon_console_for(const vtcon_options &o);

// one read from the line into the console, shown on out (-1: nowhere),
// and the progress line of a frame coming in brought up to date where the
// console has a terminal for it; false once the line has closed
bool vtcon_pump(vtcon_line &l, vtcon_console &c, int out, int wait_ms, clock_type::time_point *last_byte);

// the progress line taken away, if drawn: before anything else is said
void vtcon_end_progress(vtcon_console &c);

// types one line and waits for the prompt after it; false with the reason
bool vtcon_run_line(vtcon_line &l, vtcon_console &c, const std::string &line, const vtcon_options &o, int out,
		    std::string *why);

// the first prompt: QEMU's kernel prints it as it boots; a line that was
// already there gets an empty line to answer
bool vtcon_first_prompt(vtcon_line &l, vtcon_console &c, const vtcon_options &o, int out, std::string *why);

// the failure told, after the command it came during (if any); 1
int vtcon_fail(const vtcon_line &l, const std::string &why, const std::string &during);

// the screen as QEMU shows it, as a PPM; false with the reason
bool vtcon_grab_screen(vtcon_line &l, std::string *ppm, std::string *why);

// the modes: the commands of --cmd, the --turntable GIF and the console
// on the user's terminal, each on an open line; --show, a frame from a file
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
// the bar of a transfer on stderr, name's bytes done of total
void vtcon_show_load_progress(const std::string &name, size_t done, size_t total);
