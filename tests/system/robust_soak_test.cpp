// a soak of the shell: thousands of command lines of every kind, typed as a
// user would and as one should not (erases, over-long lines, dropped bytes,
// every line end), renders at angles from the whole range the shell reads
// (wrapping numbers, signs, junk after the digits) and a few frame dumps,
// all behind the firmware stand-in with alignment checking on. every reply must
// be the one the host build of the shell gives for the same line; at the
// end the kernel must have taken no exception and written nothing outside
// its own memory. VT_SOAK_COMMANDS sets the length (300 here, 10,000 from
// make soak), VT_SOAK_SEED replays a run.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "robust_boot.h"
#include "robust_shell.h"

namespace {

const size_t BATCH = 16;                 // lines sent in one go
const size_t COMMANDS_PER_DUMP = 2500;   // a dump costs seconds under QEMU: a few per run

using rng_t = std::mt19937_64;

size_t below(rng_t &r, size_t n)
{
	return (size_t)(r() % n);
}

template <typename T, size_t N>
const T &one_of(rng_t &r, const T (&items)[N])
{
	return items[below(r, N)];
}

std::string spaces(rng_t &r, size_t max)
{
	return std::string(below(r, max + 1), ' ');
}

std::string digits(rng_t &r, size_t n)
{
	std::string s;
	for (size_t i = 0; i < n; i++)
		s += (char)('0' + below(r, 10));
	return s;
}

// printable bytes without a space
std::string word(rng_t &r, size_t min, size_t max)
{
	std::string s;
	for (size_t n = min + below(r, max - min + 1); s.size() < n;)
		s += (char)(33 + below(r, 94));
	return s;
}

// the angle text after "gpu cube": everything the shell's reader meets.
// (one draw of r per statement, so that a seed gives the same lines from
// any compiler)
std::string angle(rng_t &r)
{
	static const char *const junk[] = { "x", "abc", ".5", " 40", "-1", "e3", "deg" };
	std::string s = " ";
	switch (below(r, 10)) {
	case 0: return spaces(r, 3);                                              // the default angle
	case 1: return s + std::to_string(below(r, 721));                         // whole degrees
	case 2: return s + std::to_string((uint32_t)r());                         // all of 32 bits
	case 3: return s + std::to_string(2147483648u + below(r, 2147483648u));   // negative once read
	case 4:                                                                   // above 2^32
		s += std::to_string(1 + below(r, 9));
		return s + digits(r, 10 + below(r, 12));
	case 5:   // a sign: 0 degrees
		s += "-+"[below(r, 2)];
		return s + std::to_string(below(r, 100000));
	case 6:   // junk after the digits
		s += std::to_string(below(r, 100000));
		return s + one_of(r, junk);
	case 7:   // leading zeros
		s += std::string(1 + below(r, 8), '0');
		return s + std::to_string(below(r, 1000));
	case 8: return s + word(r, 1, 8);   // not a number: 0 degrees
	default:                            // runs of spaces around it
		s += spaces(r, 6);
		s += std::to_string(below(r, 100000));
		return s + spaces(r, 3);
	}
}

// " " and a word, or nothing, one time in every
std::string maybe_argument(rng_t &r, size_t every, size_t max)
{
	return below(r, every) ? "" : " " + word(r, 1, max);
}

std::string shell_word(rng_t &r)
{
	static const char *const words[] = { "help", "about", "agents", "clear" };
	std::string s = spaces(r, 2);
	s += one_of(r, words);
	return s + maybe_argument(r, 4, 10);
}

std::string gpu_usage(rng_t &r)
{
	return "gpu" + spaces(r, 4);
}

std::string gpu_info(rng_t &r)
{
	std::string s = "gpu" + std::string(1 + below(r, 3), ' ') + "info";
	return s + maybe_argument(r, 3, 10);
}

std::string gpu_cube(rng_t &r)
{
	std::string s = spaces(r, 1) + "gpu";
	s += std::string(1 + below(r, 2), ' ') + "cube";
	return s + angle(r);
}

// text after the token is ignored
std::string gpu_ppm(rng_t &r)
{
	std::string s = "gpu" + std::string(1 + below(r, 2), ' ') + "ppm";
	return s + maybe_argument(r, 2, 10);
}

std::string gpu_bad(rng_t &r)
{
	static const char *const near_misses[] = {
		"INFO", "inf", "infox", "cubes", "Cube", "ppmx", "pp", "cubecubecubecube", "infoinfoinfoinfo 1"
	};
	return "gpu " + (below(r, 2) ? std::string(one_of(r, near_misses)) : word(r, 1, 20));
}

std::string unknown(rng_t &r)
{
	std::string s = spaces(r, 3) + word(r, 1, 20);
	return s + maybe_argument(r, 2, 20);
}

std::string blank(rng_t &r)
{
	return spaces(r, 5);
}

// a line typed with slips, each erased by backspace or delete, sometimes
// by more erases than there are characters
std::string edited(rng_t &r)
{
	std::string line = below(r, 2) ? shell_word(r) : gpu_cube(r), typed;
	for (char c : line) {
		if (below(r, 4) == 0) {
			size_t n = 1 + below(r, 3);
			typed += word(r, n, n);
			size_t erases = n + below(r, 2);
			typed += std::string(erases, "\b\x7f"[below(r, 2)]);
		}
		typed += c;
	}
	return typed;
}

// over 127 characters: the rest is dropped, an erase makes room again
std::string overlong(rng_t &r)
{
	std::string s = word(r, 120, 200);
	if (below(r, 2)) {
		s += std::string(1 + below(r, 4), '\b');
		s += word(r, 1, 8);
	}
	return s;
}

// a command with bytes the editor drops strewn through it
std::string with_dropped(rng_t &r)
{
	std::string line = below(r, 2) ? shell_word(r) : gpu_cube(r), typed;
	for (char c : line) {
		while (below(r, 3) == 0) {
			uint8_t b = (uint8_t)(below(r, 2) ? below(r, 32) : 128 + below(r, 128));
			if (b != '\b' && b != '\n' && b != '\r')
				typed += (char)b;
		}
		typed += c;
	}
	return typed;
}

struct soak_kind {
	const char *name;
	int weight;
	std::string (*make)(rng_t &);
};

const soak_kind KINDS[] = {
	{ "shell word", 20, shell_word },
	{ "gpu usage", 4, gpu_usage },
	{ "gpu info", 6, gpu_info },
	{ "gpu cube", 30, gpu_cube },
	{ "gpu bad", 6, gpu_bad },
	{ "unknown", 10, unknown },
	{ "blank", 4, blank },
	{ "edited", 8, edited },
	{ "overlong", 4, overlong },
	{ "dropped", 6, with_dropped },
};

// not drawn by weight: placed by the dump budget
const soak_kind DUMP = { "gpu ppm", 0, gpu_ppm };

const soak_kind &pick_kind(rng_t &r)
{
	int total = 0;
	for (const soak_kind &k : KINDS)
		total += k.weight;
	int at = (int)below(r, (size_t)total);
	for (const soak_kind &k : KINDS)
		if ((at -= k.weight) < 0)
			return k;
	return KINDS[0];
}

std::string line_end(rng_t &r)
{
	static const char *const ends[] = { "\r", "\r", "\r", "\r", "\n", "\r\n" };
	return one_of(r, ends);
}

TEST(robust_soak, answers_every_command_exactly)
{
	const size_t commands = robust_env("VT_SOAK_COMMANDS", 300);
	ASSERT_GT(commands, 0u);
	const uint64_t seed = robust_seed("VT_SOAK_SEED");
	rng_t r(seed);
	std::set<size_t> dumps;
	while (dumps.size() < std::max<size_t>(1, commands / COMMANDS_PER_DUMP))
		dumps.insert(below(r, commands));

	const hostile_entry &k = HOSTILE_ENTRIES[1];   // el2: the drop to EL1 under the loader's checks
	hostile_layout l;
	std::string error;
	auto m = hostile_boot_to_prompt(l, k, VT_KERNEL_ELF, &error);
	ASSERT_TRUE(m) << error;

	auto start = std::chrono::steady_clock::now();
	std::map<std::string, size_t> seen;
	std::vector<std::string> batch;
	bool agreed = true;
	for (size_t i = 0; agreed && i < commands; i++) {
		const soak_kind &kind = dumps.count(i) ? DUMP : pick_kind(r);
		std::string line = kind.make(r);
		batch.push_back(line + line_end(r));
		seen[kind.name]++;
		if (batch.size() == BATCH || i + 1 == commands) {
			// past a difference the line is out of step: what the run
			// left behind (a fault in the exception log) is told below
			std::string mismatch = shell_exchange(*m, batch).mismatch;
			EXPECT_EQ(mismatch, "")
				<< "in the batch from command " << i + 1 - batch.size()
				<< "; replay with VT_SOAK_SEED=" << seed << " VT_SOAK_COMMANDS=" << commands;
			agreed = mismatch.empty();
			batch.clear();
		}
	}
	double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	std::cout << "[ soak     ] " << commands << " commands in " << s << " s:";
	for (const auto &[name, n] : seen)
		std::cout << " " << name << " " << n << ",";
	std::cout << "\n";

	if (agreed)
		EXPECT_EQ(shell_exchange(*m, { "help\r" }).got, SHELL_HELP);
	hostile_finish(*m, k, l);
}

}   // namespace
