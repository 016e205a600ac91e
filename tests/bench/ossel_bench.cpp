// one render and one dump of the renderer, built for the host; the dump
// runs against the fake PL011, so it times the loop, not a serial line.
// each render beside the same frame from the full-scan renderer that the
// rasteriser's spans replaced
#include <benchmark/benchmark.h>

#include "fake_pl011.h"
#include "host/console.h"
#include "ossel_demo/ossel_demo.h"
#include "tests/reference/full_scan.h"

static void render(benchmark::State &state, int32_t (*render_frame)(float), float angle)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(render_frame(angle));
}
BENCHMARK_CAPTURE(render, front_face, ossel_nesk_render, 0.0f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render, full_scan_front_face, full_scan_render, 0.0f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render, default_angle, ossel_nesk_render, 0.7854f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render, full_scan_default_angle, full_scan_render, 0.7854f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render, shell_3600_degrees, ossel_nesk_render, 3600 * K_DEG_TO_RAD)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render, full_scan_shell_3600_degrees, full_scan_render, 3600 * K_DEG_TO_RAD)->Unit(benchmark::kMicrosecond);

static void dump_ppm(benchmark::State &state)
{
	ossel_nesk_render(0.7854f);
	for (auto _ : state) {
		ossel_nesk_dump_ppm();
		state.PauseTiming();
		fake_pl011_take_output();
		state.ResumeTiming();
	}
	state.SetBytesProcessed(state.iterations() * CONSOLE_FRAME_BYTES);
}
BENCHMARK(dump_ppm)->Unit(benchmark::kMicrosecond);
