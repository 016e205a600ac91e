// the kernel under QEMU, as a user waits for it: each figure beside the
// floor it is compared with, the same kind of step that does no work
//   boot to the prompt        beside QEMU started halted and quit
//   a render's round trip     beside an empty line's and the usage line's
//                             (a reply of about the same length, no frame),
//                             and, booted in turn, beside the image with the
//                             full-scan renderer that the spans replaced
//   a serial dump             beside the render before it
//   a screen grab             beside a QMP round trip
//   the 36-frame turntable    by the screen and by the serial line
//   a render and a dump       on each Pi board, beside virt's above
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "host/console.h"
#include "host/qemu.h"

static const std::string PROMPT(CONSOLE_PROMPT);
static const int STEP_MS = 120000;

static std::unique_ptr<qemu_machine> booted(benchmark::State &state, bool halted = false,
					    const std::string &kernel = VT_KERNEL_ELF, const char *board = "virt")
{
	qemu_config c;
	c.board = board;
	c.kernel = kernel;
	c.qmp = true;
	c.screen = true;
	if (halted)
		c.extra = { "-S" };
	std::string error;
	auto m = qemu_start(c, &error);
	if (!m || (!halted && !serial_read_until(m->serial, PROMPT, STEP_MS).ok()))
		state.SkipWithError(("no kernel: " + error).c_str());
	return m;
}

static void step(benchmark::State &state, qemu_machine &m, const std::string &line, const std::string &until)
{
	if (!serial_send(m.serial, line) || !serial_read_until(m.serial, until, STEP_MS).ok())
		state.SkipWithError(("no answer to " + line).c_str());
}

static void boot_to_prompt(benchmark::State &state)
{
	for (auto _ : state)
		booted(state);
}
BENCHMARK(boot_to_prompt)->Unit(benchmark::kMillisecond);

static void floor_qemu_up_and_down(benchmark::State &state)
{
	for (auto _ : state)
		booted(state, true);
}
BENCHMARK(floor_qemu_up_and_down)->Unit(benchmark::kMillisecond);

static void render_round_trip(benchmark::State &state)
{
	auto m = booted(state);
	for (auto _ : state)
		step(state, *m, "gpu cube 30\r", "tris\r\n" + PROMPT);
}
BENCHMARK(render_round_trip)->Unit(benchmark::kMillisecond);

// seconds one step takes
static double timed_step(benchmark::State &state, qemu_machine &m, const std::string &line, const std::string &until)
{
	auto start = std::chrono::steady_clock::now();
	step(state, m, line, until);
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// the median of FRAMES renders on a freshly booted image, with nothing else
// running: an idle image polls its line, and would take a core from the
// other
static double median_render(benchmark::State &state, const char *kernel)
{
	static const int FRAMES = 15;
	auto m = booted(state, false, kernel);
	std::vector<double> t;
	for (int i = 0; m && i < FRAMES; i++)
		t.push_back(timed_step(state, *m, "gpu cube 30\r", "tris\r\n" + PROMPT));
	if (t.empty())
		return 0;
	std::sort(t.begin(), t.end());
	return t[t.size() / 2];
}

// the image beside the one with the full-scan renderer, booted in turn, so
// that the machine's swings fall on both alike: each one's median round
// trip, and their ratio, as it is and less the usage line's round trip
static void render_beside_full_scan(benchmark::State &state)
{
	double mine = 0, theirs = 0;
	for (auto _ : state) {
		mine += median_render(state, VT_KERNEL_ELF);
		theirs += median_render(state, VT_FULL_SCAN_ELF);
	}
	double floor = 0;
	{
		auto m = booted(state);
		for (int i = 0; m && i < 100; i++)
			floor += timed_step(state, *m, "gpu\r", "ppm\r\n" + PROMPT) / 100;
	}
	double n = (double)state.iterations();
	state.counters["spans_ms"] = 1e3 * mine / n;
	state.counters["full_scan_ms"] = 1e3 * theirs / n;
	state.counters["floor_ms"] = 1e3 * floor;
	state.counters["ratio"] = mine / theirs;
	state.counters["ratio_less_floor"] = (mine - n * floor) / (theirs - n * floor);
}
BENCHMARK(render_beside_full_scan)->Unit(benchmark::kMillisecond)->Iterations(12);

static void floor_empty_line_round_trip(benchmark::State &state)
{
	auto m = booted(state);
	for (auto _ : state)
		step(state, *m, "\r", "\r\n" + PROMPT);
}
BENCHMARK(floor_empty_line_round_trip)->Unit(benchmark::kMillisecond);

static void floor_usage_round_trip(benchmark::State &state)
{
	auto m = booted(state);
	for (auto _ : state)
		step(state, *m, "gpu\r", "ppm\r\n" + PROMPT);
}
BENCHMARK(floor_usage_round_trip)->Unit(benchmark::kMillisecond);

static void serial_dump(benchmark::State &state)
{
	auto m = booted(state);
	step(state, *m, "gpu cube 30\r", "tris\r\n" + PROMPT);
	for (auto _ : state)
		step(state, *m, "gpu ppm\r", "\n" + PROMPT);
	state.SetBytesProcessed(state.iterations() * CONSOLE_FRAME_BYTES);
}
BENCHMARK(serial_dump)->Unit(benchmark::kMillisecond)->Iterations(3);

// the board's image booted as vtcon boots it, or the reason it cannot be
static std::unique_ptr<qemu_machine> booted_on(benchmark::State &state, const char *board)
{
	const qemu_board &b = *qemu_board_named(board);
	std::string why;
	if (!qemu_has_board(b, &why)) {
		state.SkipWithError(why.c_str());
		return nullptr;
	}
	return booted(state, false, qemu_board_image(b, VT_IMAGES_DIR), board);
}

static void render_round_trip_on(benchmark::State &state, const char *board)
{
	auto m = booted_on(state, board);
	if (!m)
		return;
	for (auto _ : state)
		step(state, *m, "gpu cube 30\r", "tris\r\n" + PROMPT);
}
BENCHMARK_CAPTURE(render_round_trip_on, raspi3b, "raspi3b")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(render_round_trip_on, raspi4b, "raspi4b")->Unit(benchmark::kMillisecond);

static void serial_dump_on(benchmark::State &state, const char *board)
{
	auto m = booted_on(state, board);
	if (!m)
		return;
	step(state, *m, "gpu cube 30\r", "tris\r\n" + PROMPT);
	for (auto _ : state)
		step(state, *m, "gpu ppm\r", "\n" + PROMPT);
	state.SetBytesProcessed(state.iterations() * CONSOLE_FRAME_BYTES);
}
BENCHMARK_CAPTURE(serial_dump_on, raspi3b, "raspi3b")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(serial_dump_on, raspi4b, "raspi4b")->Unit(benchmark::kMillisecond)->Iterations(3);

static void screen_grab(benchmark::State &state)
{
	auto m = booted(state);
	step(state, *m, "gpu cube 30\r", "tris\r\n" + PROMPT);
	std::string args = "{\"filename\": \"" + qemu_file(*m, "screen.ppm") + "\"}";
	for (auto _ : state)
		if (!qmp_execute(m->qmp, "screendump", args).ok)
			state.SkipWithError("no screendump");
}
BENCHMARK(screen_grab)->Unit(benchmark::kMillisecond);

static void floor_qmp_round_trip(benchmark::State &state)
{
	auto m = booted(state);
	for (auto _ : state)
		qmp_execute(m->qmp, "query-status");
}
BENCHMARK(floor_qmp_round_trip)->Unit(benchmark::kMillisecond);

// the whole turntable as vtcon runs it, start to GIF
static void turntable(benchmark::State &state, const char *via)
{
	std::string out = (std::filesystem::temp_directory_path() / "vt-bench.gif").string();
	std::string cmd =
		std::string(VTCON_EXE) + " --turntable 0:350:10 --out " + out + " --via " + via + " >/dev/null 2>&1";
	for (auto _ : state)
		if (system(cmd.c_str()) != 0)
			state.SkipWithError(cmd.c_str());
	std::filesystem::remove(out);
}
BENCHMARK_CAPTURE(turntable, by_screen, "screen")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(turntable, by_serial, "serial")->Unit(benchmark::kMillisecond)->Iterations(1);
