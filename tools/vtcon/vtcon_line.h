// the serial line to the kernel: open it (QEMU's own, a socket or a
// port), read it into the console, type a line and wait for the prompt,
// tell a failure
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/fault_line.h"
#include "host/qemu.h"
#include "host/serial.h"
#include "tools/vtcon/vtcon_console.h"
#include "tools/vtcon/vtcon_options.h"

using clock_type = std::chrono::steady_clock;

// how long a mode waits on the line (and the keys) at a time
inline constexpr int VTCON_POLL_MS = 100;
// a line gone away is looked for again this often
inline constexpr int VTCON_REOPEN_MS = 250;

// the serial line to the kernel: QEMU's own, or one that was already there
struct vtcon_line {
	std::unique_ptr<qemu_machine> machine;
	serial_session attached;
	serial_session *s = nullptr;
	// the kernel prints its first prompt by itself: QEMU has just booted
	// it, or the serial loader has just entered it
	bool kernel_boots = false;
	// the line's PL011 has just had its FIFOs turned off, by the loader
	// or U-Boot handing it over: the first byte typed goes alone
	// (vtcon_run_line)
	bool first_byte_alone = false;
	// what may run on the machine vtcon started, for a fault's report:
	// the image --load sends, then the image QEMU booted; on a line vtcon
	// attached to, the image its board runs
	std::vector<std::string> images;
	// where the kernel was when it fell silent, told after the failure
	std::string silent_at;
	// a line vtcon attached to, as the user named it, and the
	// /dev/serial/by-id link that named its device when it was opened
	std::string name;
	std::string by_id;
	// the fault line the kernel on a line vtcon attached to sent, where
	// no QEMU of vtcon's watches it
	std::optional<fault_line> line_fault;
};

// QEMU booting the kernel the options name, checked first, or the line
// they attach to; false with the reason
bool vtcon_line_open(const vtcon_options &o, vtcon_line &l, std::string *error);

// the line attached to opened again, at the same speed and settings, once
// it has gone away: the same path, else its by-id link resolved again
bool vtcon_line_reopen(const vtcon_options &o, vtcon_line &l);

// what a line's closing is called: QEMU's closed, one attached went away
std::string vtcon_line_closed(const vtcon_line &l);

// the next whole line, its line end kept, in *line; otherwise, on a
// time-out or once the line has closed, a partial line stays unread
serial_status vtcon_line_read_line(vtcon_line &l, int wait_ms, std::string *line);

// what has come on the line and is not read yet
std::string_view vtcon_line_unread(const vtcon_line &l);

// a kernel has just started on the line (from a loader): it prints its
// first prompt by itself, what was read of it already is read again, and
// the first byte typed to it goes alone
void vtcon_line_kernel_started(vtcon_line &l, std::string_view read_ahead);

// the console the options ask for: where frames go, the preview
vtcon_console vtcon_console_for(const vtcon_options &o);

// one read from the line into the console, shown on out (-1: nowhere),
// and the progress line of a frame coming in brought up to date where the
// console has a terminal for it, and the fault line of a kernel on a line
// vtcon attached to kept for its report; false once the line has closed
bool vtcon_pump(vtcon_line &l, vtcon_console &c, int out, int wait_ms, clock_type::time_point *last_byte);

// the progress line taken away, if drawn: before anything else is said
void vtcon_end_progress(vtcon_console &c);

// types one line and waits for the prompt after it; false with the reason.
// to a kernel a loader has just started, the line's first byte alone and
// the rest once the kernel has echoed it
bool vtcon_run_line(vtcon_line &l, vtcon_console &c, const std::string &line, const vtcon_options &o, int out,
		    std::string *why);

// the first prompt: QEMU's kernel prints it as it boots; a line that was
// already there gets an empty line to answer
bool vtcon_first_prompt(vtcon_line &l, vtcon_console &c, const vtcon_options &o, int out, std::string *why);

// the failure told, after the command it came during (if any); 1. or,
// when the kernel took a fault, the fault's report in its place;
// VTCON_EXIT_FAULT
int vtcon_fail(vtcon_line &l, const std::string &why, const std::string &during);
