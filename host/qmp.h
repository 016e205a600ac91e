// a client of QEMU's machine protocol (QMP) over a unix socket: commands,
// the human monitor, CPU registers and physical memory
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/serial.h"

struct qmp_client {
	serial_session line;               // the socket, one JSON message per line
	int timeout_ms = 5000;             // for each command's reply
	std::vector<std::string> events;   // asynchronous events seen, raw JSON, in order
};

struct qmp_reply {
	bool ok = false;        // a "return" arrived; false for "error", time-out or a dead socket
	std::string json;       // the whole reply object as QEMU sent it (empty without one)
	nlohmann::json value;   // it, parsed (null without one)
	std::string error;      // the error's "desc", or what went wrong locally
};

// connects (retrying until timeout_ms), reads the greeting and sends
// qmp_capabilities
bool qmp_connect(qmp_client &q, const std::string &path, int timeout_ms, std::string *error = nullptr);

// one command; arguments_json is an object's text such as {"val": 1}, or empty
qmp_reply qmp_execute(qmp_client &q, std::string_view command, std::string_view arguments_json = "");

bool qmp_stop(qmp_client &q);
bool qmp_cont(qmp_client &q);

// sends quit and waits until QEMU closes the socket
bool qmp_quit(qmp_client &q);

// a human monitor command line; cpu_index >= 0 runs it for that CPU.
// the monitor's output text, nullopt on failure
std::optional<std::string> qmp_hmp(qmp_client &q, std::string_view command_line, int cpu_index = -1);

struct qmp_cpu_registers {
	uint64_t pc = 0;
	uint64_t sp = 0;
	uint64_t x[31] = {};   // X0..X30
	uint32_t pstate = 0;
	int current_el = 0;    // PSTATE bits 3:2
	bool sp_elx = false;   // PSTATE bit 0: SP_ELx ("h") rather than SP_EL0 ("t")
};

// parses the output of "info registers" for one AArch64 CPU
std::optional<qmp_cpu_registers> qmp_parse_registers(std::string_view info_registers);

// "info registers" for one CPU, parsed (the machine is best stopped first)
std::optional<qmp_cpu_registers> qmp_registers(qmp_client &q, int cpu_index);

// number of CPUs of the machine (query-cpus-fast); -1 on failure
int qmp_cpu_count(qmp_client &q);

// guest physical memory through pmemsave into a temporary file
std::optional<std::string> qmp_read_phys(qmp_client &q, uint64_t addr, uint64_t size);

// a little-endian value of 1, 2, 4 or 8 bytes at a physical address
std::optional<uint64_t> qmp_read_le(qmp_client &q, uint64_t addr, int size);
