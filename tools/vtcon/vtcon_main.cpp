// vtcon: the console client. starts the kernel in QEMU (or attaches to a
// serial line), then either hands the line to the user's terminal or
// runs a script of commands on it
#include <cstdio>
#include <memory>

#include "host/serial_devices.h"
#include "tools/vtcon/vtcon_depth.h"
#include "tools/vtcon/vtcon_frames.h"
#include "tools/vtcon/vtcon_machine.h"
#include "tools/vtcon/vtcon_modes.h"
#include "tools/vtcon/vtcon_term.h"

// the QEMU a debugger's session starts in vtcon's place
static int print_qemu(const vtcon_options &o)
{
	qemu_config c;
	std::string error;
	if (!vtcon_qemu_config(o, &c, &error)) {
		fprintf(stderr, "vtcon: %s\n", error.c_str());
		return 1;
	}
	// the debugger's QEMU: gdb is its window on the kernel, and the
	// session has no vtcon to watch its exceptions or speak QMP
	c.serial_wait = false;
	c.qmp = false;
	c.watch_faults = false;
	for (const std::string &arg : qemu_command_line(c, o.print_qemu))
		printf("%s\n", arg.c_str());
	return 0;
}

// the serial ports --attach can take, with what tells them apart
static int list_ports()
{
	std::vector<serial_device> found = serial_devices();
	if (found.empty()) {
		fputs("vtcon: no serial port here (a USB adapter shows as /dev/ttyUSB* or /dev/ttyACM*)\n", stderr);
		return 1;
	}
	for (const serial_device &d : found) {
		printf("%s%s%s\n", d.path.c_str(), d.usb.empty() ? "" : "  ", d.usb.c_str());
		for (const std::string &id : d.by_id)
			printf("  %s\n", id.c_str());
	}
	return 0;
}

int main(int argc, char **argv)
{
	vtcon_options o;
	std::string error;
	if (!vtcon_parse_options(argc, argv, &o, &error)) {
		fprintf(stderr, "vtcon: %s\n(vtcon --help lists the options)\n", error.c_str());
		return 2;
	}
	if (o.help) {
		fputs(vtcon_usage().c_str(), stdout);
		return 0;
	}
	if (!o.print_qemu.empty())
		return print_qemu(o);
	if (o.list)
		return list_ports();
	// output places, and the depth buffer to read, are checked before
	// QEMU boots and a frame is awaited
	bool writes_frames = o.show.empty() ? !o.turntable : o.out.empty();
	elf_symbol depth;
	if ((writes_frames && !vtcon_frames_dir_check(o.frames_dir, &error)) ||
	    (!o.out.empty() && !vtcon_output_check(o.out, &error)) ||
	    (!o.grab_depth.empty() &&
	     (!vtcon_output_check(o.grab_depth, &error) || !vtcon_depth_buffer(o, &depth, &error)))) {
		fprintf(stderr, "vtcon: %s\n", error.c_str());
		return 1;
	}
	if (!o.show.empty())
		return vtcon_show_file(o);
	vtcon_signals_install();
	auto l = std::make_unique<vtcon_line>();
	if (!vtcon_line_open(o, *l, &error)) {
		fprintf(stderr, "vtcon: %s\n", error.c_str());
		return 1;
	}
	if (!o.load.empty() && !(o.uboot ? vtcon_load_uboot(o, *l, &error) : vtcon_load(o, *l, &error)))
		return vtcon_fail(*l, error, "");
	int rc = o.turntable       ? vtcon_run_turntable(o, *l)
		 : !o.cmds.empty() ? vtcon_run_script(o, *l)
				   : vtcon_run_interactive(o, *l);
	// QEMU and its files go before a signal that stopped us takes effect
	l.reset();
	vtcon_signal_exit();
	return rc;
}
