// QEMU with the kernel, on any of the boards (virt, the Raspberry Pi 3 and
// 4): started, connected, killed and reaped.
// every file lives in a private directory that goes with the machine.
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/qmp.h"
#include "host/serial.h"

// a QEMU model that runs a board's image
struct qemu_model {
	const char *name;     // QEMU's -M
	const char *memory;   // the RAM QEMU insists on (-m), or nullptr
	const char *since;    // the QEMU release that brought it
};

// what the host knows of a board the kernel is built for: the one table
// that vtcon, make debug (through vtcon) and the tests read, written by
// CMake from each board's facts (board/NAME/board.mk, cmake/boards.cmake)
struct qemu_board {
	const char *name;              // make's BOARD=, and QEMU's -M of its own model
	uint64_t ram_start, ram_end;   // where an image may be linked
	const char *images;            // the folder of its images in the build folder
	// where its firmware (and QEMU) puts a raw image (*.img), which is also
	// where the serial loader puts one; 0: the board takes none and has no
	// serial loader
	uint64_t raw_at;
	// QEMU fixes its cores and CPU, and its screen is built in; its cores
	// share one host thread, since those that park would spin on their own
	bool fixed_machine;
	// the QEMU models that run its image, its own (of its name) first
	std::span<const qemu_model> models;
	// the clock its UART's divisors are made from (BOARD_UART_CLOCK), in
	// Hz; 0: a UART with no line speed to set
	uint32_t uart_clock;
	uint64_t uart;   // where the console's PL011 lies (BOARD_UART)
};

// every board, the default first
std::span<const qemu_board> qemu_board_table();
// the board of that name, or nullptr; qemu_boards lists the names
const qemu_board *qemu_board_named(const std::string &name);
// the board whose RAM holds the address, or nullptr
const qemu_board *qemu_board_holding(uint64_t address);
std::string qemu_boards();
// the board's QEMU model of that name, its own for ""; for one it lacks
// nullptr, and in *why (if given) the models it has
const qemu_model *qemu_board_model(const qemu_board &b, const std::string &machine, std::string *why = nullptr);
// their names, "raspi3b or raspi3ap"
std::string qemu_board_models(const qemu_board &b);
// whether this machine's QEMU has the board's model (its own for ""); if
// not, why not and how to get one that does, in *why
bool qemu_has_board(const qemu_board &b, std::string *why, const std::string &machine = "");
// the major version of this machine's qemu-system-aarch64; 0 without one
int qemu_major_version();
// the board's image (or another file beside it, such as kernel8.img) in
// the build folder build_dir
std::string qemu_board_image(const qemu_board &b, const std::string &build_dir, const std::string &file = "kernel.elf");

// an address as QEMU's logs and the messages write it: 0x, lower-case hex
std::string qemu_hex(uint64_t v);

struct qemu_config {
	std::string kernel;   // -kernel image; empty loads nothing that way
	// "virt", or a Pi board: a fixed machine of four cores whose entry
	// follows from the image (an ELF at EL3 on every core, a raw image at
	// EL2 on core 0), and whose framebuffer is always there. el, smp,
	// memory and screen are the virt board's
	std::string board = "virt";
	// the board's QEMU model (qemu_board's models); empty: its own
	std::string machine;
	int el = 1;   // entry level: 1 virt, 2 virtualization=on, 3 secure=on
	int smp = 1;
	std::string memory = "128M";
	// the serial line's socket holds the machine until it is connected, so
	// that no early byte is lost; not for a QEMU halted for a debugger,
	// whose stub must listen before any console connects
	bool serial_wait = true;
	// every core on one host thread: cores that park spin in their WFE
	// loops, and with a thread each would take host cores from core 0
	bool one_thread = false;
	bool qmp = false;   // also open and connect a QMP socket
	// QEMU's exception log (-d int) watched for the first fault
	// (host/qemu_fault_watch.h): drained from a FIFO as it comes, never
	// written to the disk
	bool watch_faults = false;
	bool screen = false;            // QEMU's ramfb display device
	std::string display = "none";   // where QEMU shows it: none, gtk, vnc (on localhost)
	// appended as given, e.g. {"-d", "int", "-D", "{dir}/int.log"} or {"-S"};
	// every "{dir}" is replaced by the machine's private directory
	std::vector<std::string> extra;
	// how long QEMU may take to open its sockets, failing at once if it
	// ends first: a fraction of a second, far longer on a busy machine
	int connect_timeout_ms = 20000;
};

struct qemu_fault_watch;

struct qemu_machine {
	pid_t pid = -1;            // -1 once reaped
	int status = -1;           // QEMU's wait status once reaped
	std::string dir;           // private temporary directory
	std::string stderr_path;   // QEMU's stdout and stderr
	std::vector<std::string> argv;
	serial_session serial;   // connected; QEMU runs from the moment it is
	qmp_client qmp;          // connected when the config asked for QMP
	// the exception log's watch, when the config asked for it
	std::unique_ptr<qemu_fault_watch> faults;

	qemu_machine() = default;
	qemu_machine(const qemu_machine &) = delete;
	qemu_machine &operator=(const qemu_machine &) = delete;
	~qemu_machine();   // kills, reaps, removes the directory
};

// starts QEMU and connects its serial line (and QMP); nullptr on failure,
// with the reason (QEMU's own messages included) in *error. QEMU is killed
// when the thread that started it ends. a machine that fails only after
// the line is connected (a bad -device loader) closes the line instead:
// reads then report SERIAL_CLOSED and qemu_stderr tells why.
std::unique_ptr<qemu_machine> qemu_start(const qemu_config &c, std::string *error = nullptr);

// the command line qemu_start runs for c, with dir in place of "{dir}"
std::vector<std::string> qemu_command_line(const qemu_config &c, const std::string &dir);

// waits up to timeout_ms for QEMU to exit by itself; its wait status, or -1
// while it still runs
int qemu_wait_exit(qemu_machine &m, int timeout_ms);

// kills (SIGKILL) and reaps QEMU now; idempotent
void qemu_kill(qemu_machine &m);

// what QEMU wrote to stdout and stderr so far
std::string qemu_stderr(const qemu_machine &m);

// a path inside the private directory
std::string qemu_file(const qemu_machine &m, const std::string &name);
