// libFuzzer target: arbitrary bytes into the shell's line editor and
// dispatcher, with the real command table and the renderer behind "gpu".
// A model of the line editor runs beside the shell and every chunk of
// console output is checked against it.
#include "fake_pl011.h"
#include "host/console.h"
#include "kernel/kernel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

// the renderer's boot state: zero, as the entry code leaves it
extern "C" int32_t gpu_ready;
extern "C" int32_t cube_n;

static constexpr std::string_view PROMPT = CONSOLE_PROMPT;
static const std::string PPM_HEAD = std::string(CONSOLE_FRAME_TRIGGER) + std::string(CONSOLE_FRAME_HEADER);
static constexpr std::string_view RENDERED = "gpu: rendered ";
static constexpr size_t RASTER_BYTES = CONSOLE_FRAME_RASTER;
static constexpr const char *COMMANDS[] = { "about", "agents", "gpu", "help", "clear" };

// a render and a 480 KB dump per gpu line: more than a few per input
// would drag every execution down to the speed of the renderer
static constexpr int GPU_LINES_MAX = 3;

#define CHECK(cond) ((cond) ? (void)0 : fail(#cond, __LINE__))

static void fail(const char *what, int line)
{
	fprintf(stderr, "fuzz_shell.cpp:%d: check failed: %s\n", line, what);
	abort();
}

// only printable text, CR, LF, backspace, the two clear sequences, and
// whole frames (header, 480,000 raw bytes, closing LF)
static bool clean_output(std::string_view out)
{
	size_t i = 0;
	while (i < out.size()) {
		std::string_view rest = out.substr(i);
		unsigned char c = out[i];
		if (rest.starts_with(PPM_HEAD)) {
			size_t end = i + PPM_HEAD.size() + RASTER_BYTES;
			if (end >= out.size() || out[end] != '\n')
				return false;
			i = end + 1;
		} else if (rest.starts_with("\033[2J")) {
			i += 4;
		} else if (rest.starts_with("\033[H")) {
			i += 3;
		} else if ((c >= 32 && c <= 126) || c == '\r' || c == '\n' || c == '\b') {
			i++;
		} else {
			return false;
		}
	}
	return true;
}

// the first space-separated word; spaces are the only separator
static std::string_view command_word(std::string_view line)
{
	size_t start = line.find_first_not_of(' ');
	if (start == std::string_view::npos)
		return {};
	line.remove_prefix(start);
	return line.substr(0, line.find(' '));
}

static bool known_command(std::string_view word)
{
	for (const char *c : COMMANDS)
		if (word == c)
			return true;
	return false;
}

// "gpu: rendered N/12 tris" with N a triangle count of the cube
static void check_rendered(std::string_view answer)
{
	answer.remove_prefix(RENDERED.size());
	size_t digits = answer.find_first_not_of("0123456789");
	CHECK(digits > 0 && digits <= 2);
	CHECK(std::stoi(std::string(answer.substr(0, digits))) <= 12);
	CHECK(answer.substr(digits) == "/12 tris\r\n");
}

// an ended line: the line end, the command's answer, the prompt
static void check_answer(std::string_view line, std::string_view out)
{
	CHECK(out.starts_with("\r\n") && out.ends_with(PROMPT));
	std::string_view answer = out.substr(2, out.size() - 2 - PROMPT.size());
	std::string_view word = command_word(line);
	if (word.empty())
		CHECK(answer.empty());
	else if (!known_command(word))
		CHECK(answer == "unknown: " + std::string(word) + "\r\n");
	else
		CHECK(!answer.empty());
	if (word == "gpu" && answer.starts_with(RENDERED))
		check_rendered(answer);
}

// one byte through the shell; line is the editor's model of the line
static void feed(k_shell *sh, std::string &line, uint8_t c)
{
	k_shell_byte(sh, c);
	std::string out = fake_pl011_take_output();
	CHECK(sh->len >= 0 && sh->len <= K_LINE_MAX);
	CHECK(clean_output(out));
	if (c == '\r' || c == '\n') {
		check_answer(line, out);
		line.clear();
	} else if (c == '\b' || c == 127) {
		CHECK(out == (line.empty() ? "" : "\b \b"));
		if (!line.empty())
			line.pop_back();
	} else if (c >= 32 && c <= 126 && line.size() < K_LINE_MAX) {
		CHECK(out == std::string(1, (char)c));
		line.push_back((char)c);
	} else {
		CHECK(out.empty());
	}
	CHECK(sh->len == (int32_t)line.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	gpu_ready = 0;
	cube_n = 0;
	fake_pl011_reset();

	k_shell sh;
	memset(&sh, 0xa5, sizeof sh);   // stack garbage, as kernel_main has it
	k_start(&sh);
	std::string banner = fake_pl011_take_output();
	CHECK(banner.ends_with(PROMPT) && clean_output(banner));

	std::string line;
	int gpu_lines = 0;
	for (size_t i = 0; i < size; i++) {
		bool ends = data[i] == '\r' || data[i] == '\n';
		if (ends && command_word(line) == "gpu" && ++gpu_lines > GPU_LINES_MAX)
			break;
		feed(&sh, line, data[i]);
	}
	return 0;
}
