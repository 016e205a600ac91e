// the PL011 as QEMU sees it being programmed: the six writes of uart_init
// in order, then only data-register writes, which carry exactly the bytes
// that arrive on the line; every access a whole 32-bit word, and reads only
// of the flag and data registers
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/console.h"
#include "host/qemu.h"
#include "tests/common/line_waits.h"

namespace {

const std::string PROMPT(CONSOLE_PROMPT);
const uint64_t UART = 0x09000000;
const uint32_t UARTDR = 0x00, UARTFR = 0x18;

struct reg_write {
	uint32_t off, value;
	bool operator==(const reg_write &) const = default;
};

void PrintTo(const reg_write &w, std::ostream *os)
{
	*os << std::hex << "{0x" << w.off << ", 0x" << w.value << "}";
}

// "memory_region_ops_write cpu 0 mr 0x55.. addr 0x9000030 value 0x0 size 4 name 'pl011'"
struct mmio_access {
	bool write = false;
	uint64_t addr = 0;
	unsigned size = 0;
	std::string name;
	std::string line;
};

struct uart_trace {
	std::vector<reg_write> writes;   // pl011_write, in order
	std::vector<mmio_access> mmio;   // memory_region_ops_*, in order
};

uart_trace read_trace(const std::string &path)
{
	uart_trace t;
	std::ifstream in(path);
	for (std::string line; std::getline(in, line);) {
		std::istringstream w(line);
		std::string event, key;
		w >> event;
		if (event == "pl011_write") {
			reg_write r;
			w >> key >> std::hex >> r.off >> key >> r.value;
			t.writes.push_back(r);
		} else if (event == "memory_region_ops_write" || event == "memory_region_ops_read") {
			mmio_access a;
			a.write = event == "memory_region_ops_write";
			std::string cpu, mr, value;
			w >> key >> cpu >> key >> mr >> key >> std::hex >> a.addr >> key >> value >> key >> std::dec >>
				a.size >> key >> a.name;
			a.line = line;
			t.mmio.push_back(a);
		}
	}
	return t;
}

std::string command(qemu_machine &m, const std::string &line)
{
	EXPECT_TRUE(serial_send(m.serial, line + "\r"));
	serial_read r = read_to_prompt(m.serial);
	EXPECT_TRUE(r.ok()) << line << ": no prompt";
	return r.bytes;
}

bool set_trace(qemu_machine &m, const char *event, bool on)
{
	return qmp_execute(m.qmp, "trace-event-set-state",
			   std::string("{\"name\": \"") + event + "\", \"enable\": " + (on ? "true" : "false") + "}")
		.ok;
}

TEST(uart_trace, programs_the_line_once_then_only_sends_whole_words)
{
	qemu_config c;
	c.kernel = VT_KERNEL_ELF;
	c.qmp = true;
	c.extra = { "-trace", "pl011_write", "-trace", "memory_region_ops_write", "-D", "{dir}/trace.log" };
	std::string error, line;
	auto m = boot_to_prompt(c, &error, &line);
	ASSERT_TRUE(m) << error;
	for (const char *cmd : { "help", "about", "agents", "clear", "gpu info", "gpu cube 30" })
		line += command(*m, cmd);
	// the idle loop polls the flags without end: reads are traced for one
	// command only, which covers polling, receiving and sending
	ASSERT_TRUE(set_trace(*m, "memory_region_ops_read", true));
	line += command(*m, "about");
	ASSERT_TRUE(set_trace(*m, "memory_region_ops_read", false));
	ASSERT_TRUE(qmp_quit(m->qmp));
	uart_trace t = read_trace(qemu_file(*m, "trace.log"));

	const std::vector<reg_write> init = {
		{ 0x30, 0 }, { 0x38, 0 }, { 0x24, 0 }, { 0x28, 0 }, { 0x2c, 0x60 }, { 0x30, 0x301 },
	};
	ASSERT_GE(t.writes.size(), init.size());
	EXPECT_EQ(std::vector<reg_write>(t.writes.begin(), t.writes.begin() + 6), init);
	std::string sent;
	for (size_t i = init.size(); i < t.writes.size(); i++) {
		EXPECT_EQ(t.writes[i].off, UARTDR) << "write " << i << " of " << t.writes[i].value;
		EXPECT_LE(t.writes[i].value, 0xffu) << "write " << i;
		sent += (char)t.writes[i].value;
	}
	EXPECT_EQ(sent, line) << "the data-register writes are not the bytes on the line";

	bool polled = false, received = false;
	size_t writes = 0;
	for (const mmio_access &a : t.mmio) {
		// after a render the display asks the firmware configuration
		// device for its screen; that device is the display's, not the line's
		if (a.name.rfind("'fwcfg", 0) == 0)
			continue;
		EXPECT_EQ(a.name, "'pl011'") << a.line;
		EXPECT_EQ(a.size, 4u) << a.line;
		if (a.write) {
			writes++;
			continue;
		}
		EXPECT_TRUE(a.addr == UART + UARTFR || a.addr == UART + UARTDR) << a.line;
		polled |= a.addr == UART + UARTFR;
		received |= a.addr == UART + UARTDR;
	}
	EXPECT_EQ(writes, t.writes.size()) << "a write to some other device";
	EXPECT_TRUE(polled && received) << "no reads traced";
}

}   // namespace
