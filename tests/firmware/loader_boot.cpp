#include "loader_boot.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

// a copy of the built stand-in with p in its parameter block, in a new
// temporary file; "" with the reason in *error
static std::string patched_copy(const loader_params &p, std::string *error)
{
	std::ifstream in(VT_FIRMWARE_BIN, std::ios::binary);
	std::string image{ std::istreambuf_iterator<char>(in), {} };
	uint64_t magic = 0;
	if (image.size() >= sizeof p)
		std::memcpy(&magic, image.data() + image.size() - sizeof p, sizeof magic);
	if (magic != LOADER_MAGIC) {
		*error = VT_FIRMWARE_BIN ": no parameter block at its end";
		return "";
	}
	std::memcpy(image.data() + image.size() - sizeof p, &p, sizeof p);

	const char *tmp = getenv("TMPDIR");
	std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vt-loader-XXXXXX";
	int fd = mkstemp(path.data());
	bool ok = fd >= 0 && write(fd, image.data(), image.size()) == (ssize_t)image.size();
	if (fd >= 0)
		close(fd);
	if (!ok) {
		unlink(path.c_str());
		*error = "cannot write " + path;
		return "";
	}
	return path;
}

std::unique_ptr<qemu_machine> loader_boot(qemu_config c, const loader_params &p, std::string *error)
{
	std::string bin = patched_copy(p, error);
	if (bin.empty())
		return nullptr;
	c.qmp = true;
	uint64_t at = loader_address(c.board);
	c.extra.insert(c.extra.begin(), { "-device", "loader,file=" + bin + ",addr=" + std::to_string(at) + ",cpu-num=0",
					  "-d", "int", "-D", "{dir}/int.log" });
	// QEMU has read the file once its serial line is up
	auto m = qemu_start(c, error);
	unlink(bin.c_str());
	return m;
}

uint64_t loader_address(const std::string &board)
{
	return qemu_board_named(board)->ram_start + LOADER_OFFSET;
}

std::string loader_int_log(const qemu_machine &m)
{
	std::ifstream in(qemu_file(m, "int.log"), std::ios::binary);
	return std::string{ std::istreambuf_iterator<char>(in), {} };
}

std::string qemu_int_mismatch(const std::vector<qemu_int_event> &got, const std::vector<qemu_int_event> &want)
{
	for (size_t i = 0; i < want.size(); i++) {
		std::string at = "event " + std::to_string(i + 1) + ": ";
		if (i >= got.size())
			return at + "missing, wanted \"" + want[i].head + "\"";
		if (got[i].head != want[i].head)
			return at + "\"" + got[i].head + "\", wanted \"" + want[i].head + "\"";
		for (const auto &[key, value] : want[i].fields) {
			auto f = got[i].fields.find(key);
			if (f == got[i].fields.end())
				return at + "no " + key + ", wanted \"" + value + "\"";
			if (f->second != value)
				return at + key + " \"" + f->second + "\", wanted \"" + value + "\"";
		}
	}
	if (got.size() > want.size())
		return "event " + std::to_string(want.size() + 1) + ": \"" + got[want.size()].head + "\", wanted none";
	return "";
}
