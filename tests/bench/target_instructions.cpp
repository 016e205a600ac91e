// usage: target_instructions HOST_COUNTS KERNEL FULL_SCAN_KERNEL
// the AArch64 instructions of one frame at 30 degrees, as the kernel runs
// it: what a real board, its caches off, fetches one by one. QEMU logs
// every block it translates (in_asm) and every block it runs (exec,
// unchained); the instructions of the blocks run inside the renderer's code
// are summed over three renders and over one, and the difference halved,
// so that the renderer's start-up on the first render drops out. the
// counts of the kernel and of the full-scan image are refused when they
// contradict the host's (HOST_COUNTS, instructions_per_frame's output)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "host/console.h"
#include "host/qemu.h"
#include "tests/bench/instruction_counts.h"

static const std::string PROMPT(CONSOLE_PROMPT);
static const int STEP_MS = 120000;

// the instructions run in the range, from QEMU's log: a block's length
// from its translation, counted at each of its runs
static uint64_t instructions_run(const std::string &log, const code_ranges &range)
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

static bool count(const std::string &kernel, const code_ranges &range, int frames, uint64_t *n)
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

// one frame's instructions in the renderer's code of a kernel, printed
static bool per_frame(const std::string &kernel, uint64_t *n)
{
	code_ranges range;
	std::string error;
	if (!renderer_code(kernel, &range, &error)) {
		std::fprintf(stderr, "target_instructions: %s\n", error.c_str());
		return false;
	}
	uint64_t one = 0, three = 0;
	if (!count(kernel, range, 1, &one) || !count(kernel, range, 3, &three))
		return false;
	*n = (three - one) / 2;
	std::printf("AArch64 instructions per frame, %-22s %12llu\n",
		    kernel.substr(kernel.find_last_of('/') + 1).c_str(), (unsigned long long)*n);
	return true;
}

int main(int argc, char **argv)
{
	frame_counts host, target;
	if (argc != 4) {
		std::fprintf(stderr, "usage: target_instructions HOST_COUNTS KERNEL FULL_SCAN_KERNEL\n");
		return 2;
	}
	std::ifstream in(argv[1]);
	if (!frame_counts_parse(std::string(std::istreambuf_iterator<char>(in), {}), &host)) {
		std::fprintf(stderr, "target_instructions: %s holds no host counts of both renderers\n", argv[1]);
		return 1;
	}
	if (!per_frame(argv[2], &target.spans) || !per_frame(argv[3], &target.full_scan))
		return 1;
	std::string why = frame_counts_disagree(host, target);
	if (!why.empty()) {
		std::fprintf(stderr, "target_instructions: refused: %s\n", why.c_str());
		return 1;
	}
	return 0;
}
