// usage: target_instructions KERNEL...
// the AArch64 instructions of one frame at 30 degrees, as the kernel runs
// it: what a real board, its caches off, fetches one by one. QEMU logs
// every block it translates (in_asm) and every block it runs (exec,
// unchained); the instructions of the blocks run inside the renderer's code
// are summed over three renders and over one, and the difference halved,
// so that the renderer's start-up on the first render drops out
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "host/console.h"
#include "host/elf_symbols.h"
#include "host/qemu.h"

static const std::string PROMPT(CONSOLE_PROMPT);
static const int STEP_MS = 120000;

struct code_range {
	uint64_t first = UINT64_MAX, end = 0;
	bool holds(uint64_t pc) const { return pc >= first && pc < end; }
};

// the renderer's code: it is linked last, from its first exported
// function to the end of the last function of the image
static bool renderer_code(const elf_image &img, code_range *r)
{
	for (const auto &[name, s] : img.symbols) {
		if (s.type != 2)
			continue;
		if (name.rfind("ossel_nesk_", 0) == 0 && s.value < r->first)
			r->first = s.value;
		if (s.value + s.size > r->end)
			r->end = s.value + s.size;
	}
	return r->first < r->end;
}

// the instructions run in the range, from QEMU's log: a block's length
// from its translation, counted at each of its runs
static uint64_t instructions_run(const std::string &log, const code_range &range)
{
	std::ifstream in(log);
	std::map<uint64_t, uint64_t> block_length;
	std::string line;
	uint64_t block = 0, total = 0;
	bool in_block = false;
	while (std::getline(in, line)) {
		if (line.rfind("IN:", 0) == 0) {
			in_block = true;
			block = 0;
			continue;
		}
		if (in_block) {
			if (line.rfind("0x", 0) == 0) {
				uint64_t pc = std::strtoull(line.c_str(), nullptr, 16);
				if (block == 0)
					block = pc;
				block_length[block]++;
				continue;
			}
			in_block = false;
		}
		// "Trace 0: 0x7f.. [cs_base/pc/flags/cflags]"
		size_t open = line.find('[');
		if (line.rfind("Trace ", 0) != 0 || open == std::string::npos)
			continue;
		size_t slash = line.find('/', open);
		uint64_t pc = std::strtoull(line.c_str() + slash + 1, nullptr, 16);
		if (range.holds(pc))
			total += block_length[pc];
	}
	return total;
}

static bool count(const std::string &kernel, const code_range &range, int frames, uint64_t *n)
{
	qemu_config c;
	c.kernel = kernel;
	c.qmp = true;
	c.extra = { "-d", "in_asm,exec,nochain", "-D", "{dir}/exec.log" };
	std::string error;
	auto m = qemu_start(c, &error);
	if (!m || !serial_read_until(m->serial, PROMPT, STEP_MS).ok()) {
		std::fprintf(stderr, "target_instructions: %s does not boot: %s\n", kernel.c_str(), error.c_str());
		return false;
	}
	for (int i = 0; i < frames; i++)
		if (!serial_send(m->serial, "gpu cube 30\r") ||
		    !serial_read_until(m->serial, "tris\r\n" + PROMPT, STEP_MS).ok()) {
			std::fprintf(stderr, "target_instructions: %s does not render\n", kernel.c_str());
			return false;
		}
	// QEMU writes out its log as it quits
	if (!qmp_quit(m->qmp) || qemu_wait_exit(*m, STEP_MS) < 0) {
		std::fprintf(stderr, "target_instructions: QEMU does not quit\n");
		return false;
	}
	*n = instructions_run(qemu_file(*m, "exec.log"), range);
	return true;
}

int main(int argc, char **argv)
{
	for (int i = 1; i < argc; i++) {
		elf_image img;
		code_range range;
		std::string error;
		if (!elf_load(img, argv[i], &error) || !renderer_code(img, &range)) {
			std::fprintf(stderr, "target_instructions: %s: no renderer %s\n", argv[i], error.c_str());
			return 1;
		}
		uint64_t one = 0, three = 0;
		if (!count(argv[i], range, 1, &one) || !count(argv[i], range, 3, &three))
			return 1;
		std::string name = argv[i];
		name = name.substr(name.find_last_of('/') + 1);
		std::printf("AArch64 instructions per frame, %-22s %12llu\n", name.c_str(),
			    (unsigned long long)((three - one) / 2));
	}
	return 0;
}
