#include "host/qmp.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

// a JSON text for QMP, which takes UTF-8 only: a stray byte becomes U+FFFD
// rather than an exception
static std::string json_text(const nlohmann::json &j)
{
	return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// nlohmann's parse without exceptions: a discarded value when malformed
static nlohmann::json json_read(const std::string &text)
{
	return nlohmann::json::parse(text, nullptr, false);
}

bool qmp_connect(qmp_client &q, const std::string &path, int timeout_ms, std::string *error)
{
	if (!serial_connect_unix(q.line, path, timeout_ms, error))
		return false;
	serial_read greeting = serial_read_until(q.line, "\n", q.timeout_ms);
	if (!greeting.ok() || !json_read(greeting.bytes).contains("QMP")) {
		if (error)
			*error = "no QMP greeting on " + path + ": " + greeting.bytes;
		return false;
	}
	qmp_reply r = qmp_execute(q, "qmp_capabilities");
	if (!r.ok && error)
		*error = "qmp_capabilities: " + r.error;
	return r.ok;
}

qmp_reply qmp_execute(qmp_client &q, std::string_view command, std::string_view arguments_json)
{
	qmp_reply r;
	std::string msg = "{\"execute\": " + json_text(command);
	if (!arguments_json.empty())
		msg += ", \"arguments\": " + std::string(arguments_json);
	msg += "}\n";
	if (!serial_send(q.line, msg, q.timeout_ms)) {
		r.error = "cannot send " + std::string(command);
		return r;
	}
	// events may come before the reply; they are kept, not returned
	for (;;) {
		serial_read line = serial_read_until(q.line, "\n", q.timeout_ms);
		if (!line.ok()) {
			r.error = "no reply to " + std::string(command);
			return r;
		}
		nlohmann::json v = json_read(line.bytes);
		if (v.is_discarded()) {
			r.error = "bad reply: " + line.bytes;
			return r;
		}
		if (v.contains("event")) {
			q.events.push_back(line.bytes);
			continue;
		}
		r.json = line.bytes;
		r.ok = v.contains("return");
		if (auto e = v.find("error"); e != v.end()) {
			auto desc = e->find("desc");
			r.error = desc != e->end() && desc->is_string() ? desc->get<std::string>() : line.bytes;
		}
		r.value = std::move(v);
		return r;
	}
}

bool qmp_stop(qmp_client &q)
{
	return qmp_execute(q, "stop").ok;
}

bool qmp_cont(qmp_client &q)
{
	return qmp_execute(q, "cont").ok;
}

bool qmp_quit(qmp_client &q)
{
	if (!qmp_execute(q, "quit").ok)
		return false;
	serial_read rest = serial_read_idle(q.line, q.timeout_ms, q.timeout_ms);
	return rest.status == SERIAL_CLOSED;
}

std::optional<std::string> qmp_hmp(qmp_client &q, std::string_view command_line, int cpu_index)
{
	nlohmann::json args = { { "command-line", command_line } };
	if (cpu_index >= 0)
		args["cpu-index"] = cpu_index;
	qmp_reply r = qmp_execute(q, "human-monitor-command", json_text(args));
	if (!r.ok || !r.value["return"].is_string())
		return std::nullopt;
	return r.value["return"].get<std::string>();
}

// "NAME=hex" words; the first of each name counts (the Q registers and
// the FP control words come later and are not wanted)
std::optional<qmp_cpu_registers> qmp_parse_registers(std::string_view info_registers)
{
	std::map<std::string, uint64_t> seen;
	std::istringstream words{ std::string(info_registers) };
	std::string w;
	while (words >> w) {
		size_t eq = w.find('=');
		if (eq == std::string::npos || eq + 1 == w.size())
			continue;
		char *end;
		uint64_t v = strtoull(w.c_str() + eq + 1, &end, 16);
		if (*end == 0)
			seen.emplace(w.substr(0, eq), v);
	}
	qmp_cpu_registers regs;
	for (int n = 0; n <= 30; n++) {
		char name[4];
		snprintf(name, sizeof name, "X%02d", n);
		auto it = seen.find(name);
		if (it == seen.end())
			return std::nullopt;
		regs.x[n] = it->second;
	}
	if (!seen.count("PC") || !seen.count("SP") || !seen.count("PSTATE"))
		return std::nullopt;
	regs.pc = seen["PC"];
	regs.sp = seen["SP"];
	regs.pstate = (uint32_t)seen["PSTATE"];
	regs.current_el = (int)(regs.pstate >> 2 & 3);
	regs.sp_elx = regs.pstate & 1;
	return regs;
}

std::optional<qmp_cpu_registers> qmp_registers(qmp_client &q, int cpu_index)
{
	auto text = qmp_hmp(q, "info registers", cpu_index);
	if (!text)
		return std::nullopt;
	return qmp_parse_registers(*text);
}

int qmp_cpu_count(qmp_client &q)
{
	qmp_reply r = qmp_execute(q, "query-cpus-fast");
	if (!r.ok || !r.value["return"].is_array())
		return -1;
	return (int)r.value["return"].size();
}

std::optional<std::string> qmp_read_phys(qmp_client &q, uint64_t addr, uint64_t size)
{
	const char *tmp = getenv("TMPDIR");
	std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vt-pmem-XXXXXX";
	int fd = mkstemp(path.data());
	if (fd < 0)
		return std::nullopt;
	close(fd);
	nlohmann::json args = { { "val", addr }, { "size", size }, { "filename", path } };
	std::optional<std::string> bytes;
	if (qmp_execute(q, "pmemsave", json_text(args)).ok) {
		std::ifstream in(path, std::ios::binary);
		std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		if (data.size() == size)
			bytes = std::move(data);
	}
	unlink(path.c_str());
	return bytes;
}

std::optional<uint64_t> qmp_read_le(qmp_client &q, uint64_t addr, int size)
{
	if (size != 1 && size != 2 && size != 4 && size != 8)
		return std::nullopt;
	auto bytes = qmp_read_phys(q, addr, (uint64_t)size);
	if (!bytes)
		return std::nullopt;
	uint64_t v = 0;
	for (int i = size - 1; i >= 0; i--)
		v = v << 8 | (unsigned char)(*bytes)[(size_t)i];
	return v;
}
