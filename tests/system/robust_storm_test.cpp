// a storm of random bytes typed into the shell: every byte value, lines of
// any length, erases, control and high bytes, in any order. the kernel must
// answer the whole storm exactly as the host build of its shell does, a
// prompt for every line end, and then "help" as if nothing had happened;
// it must take no exception and write nothing outside its own memory.
// VT_STORM_BYTES sets the size (64 KiB here, 1 MiB from make soak),
// VT_STORM_SEED replays a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>

#include "robust_boot.h"
#include "robust_shell.h"

namespace {

std::string storm(uint64_t seed, size_t n)
{
	std::mt19937_64 rng(seed);
	std::string s(n, '\0');
	for (char &c : s)
		c = (char)(rng() & 0xff);
	return s;
}

TEST(robust_storm, leaves_the_shell_answering_exactly)
{
	const size_t bytes = robust_env("VT_STORM_BYTES", 64 * 1024);
	const uint64_t seed = robust_seed("VT_STORM_SEED");
	// the carriage return ends whatever line the storm left
	const std::string in = storm(seed, bytes) + "\r";

	const hostile_entry &k = HOSTILE_ENTRIES[0];   // el1, the secondaries started by PSCI
	hostile_layout l;
	std::string error;
	auto m = hostile_boot_to_prompt(l, k, VT_KERNEL_ELF, &error);
	ASSERT_TRUE(m) << error;

	auto start = std::chrono::steady_clock::now();
	shell_exchange_result r = shell_exchange(*m, { in });
	double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	std::cout << "[ storm    ] " << bytes << " bytes in, " << r.got.size() << " out, " << s << " s\n";
	EXPECT_EQ(r.mismatch, "") << "replay with VT_STORM_SEED=" << seed << " VT_STORM_BYTES=" << bytes;
	size_t line_ends = std::count(in.begin(), in.end(), '\r') + std::count(in.begin(), in.end(), '\n');
	EXPECT_EQ(shell_count_prompts(r.got), line_ends) << "a line end without its prompt, or a prompt without one";

	if (r.mismatch.empty())
		EXPECT_EQ(shell_exchange(*m, { "help\r" }).got, SHELL_HELP);
	hostile_finish(*m, k, l);
}

}   // namespace
