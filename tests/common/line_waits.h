// how long the tests wait on the kernel's serial line, one set for every
// test: the deadlines follow from what is waited for, not from a total a
// busy machine overruns
//  - a boot, from QEMU's start to the first prompt: 0.2 s on a quiet
//    machine; BOOT_MS allows a machine a hundred times slower, and a
//    kernel that never answers still fails within it;
//  - an answer of any length (a line, a frame's 480 KB): a working kernel
//    never stops sending in the middle of one, so a read fails only once
//    the line has been silent for QUIET_MS, or when the bytes that came
//    are not the ones wanted (more of them than the answer can hold);
//  - a load through the serial loader, vtcon's --timeout: the loader says
//    nothing while the image crosses the line, and QEMU takes its 14 KB in
//    at the pace its host allows, a few KB a second on a busy machine, so
//    LOAD_QUIET_S is one silence that holds the whole image
#pragma once
#include <memory>
#include <string>

#include "host/console.h"
#include "host/qemu.h"
#include "host/serial.h"
#include "tests/common/steps.h"

inline constexpr int BOOT_MS = 20000;
inline constexpr int QUIET_MS = 10000;
inline constexpr int LOAD_QUIET_S = 60;
// the most any answer holds before its prompt: a frame and its lines
inline constexpr size_t ANSWER_MAX = 1 << 20;

// everything up to and with the next prompt
inline serial_read read_to_prompt(serial_session &s)
{
	return serial_read_until_quiet(s, CONSOLE_PROMPT, QUIET_MS, ANSWER_MAX);
}

// the line back at the prompt after a case that failed part way: a line
// no case types is sent, and everything up to its echo's prompt read, the
// rest of an answer cut short included; false when the kernel does not
// answer it, and the machine must go
inline bool drain_to_prompt(serial_session &s)
{
	static const std::string MARK = "drain-the-line";
	return serial_send(s, MARK + "\r") && serial_read_until_quiet(s, MARK + "\r\n", QUIET_MS, ANSWER_MAX).ok() &&
	       read_to_prompt(s).ok();
}

// QEMU started as c says and its kernel at its first prompt, what it said
// until then in *banner; nullptr with the reason
inline std::unique_ptr<qemu_machine> boot_to_prompt(const qemu_config &c, std::string *error,
						    std::string *banner = nullptr)
{
	test_step("boot " + c.kernel + " on " + c.board);
	std::unique_ptr<qemu_machine> m = qemu_start(c, error);
	if (!m)
		return m;
	serial_read r = serial_read_until(m->serial, CONSOLE_PROMPT, BOOT_MS);
	if (banner)
		*banner = r.bytes;
	if (!r.ok()) {
		*error = "no prompt from " + c.kernel + " within " + std::to_string(BOOT_MS / 1000) +
			 " s; it said: " + r.bytes + "\n" + qemu_stderr(*m);
		m.reset();
	}
	return m;
}
