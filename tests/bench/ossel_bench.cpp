// one render and one dump of the renderer, built for the host; the dump
// runs against the fake PL011, so it times the loop, not a serial line
#include <benchmark/benchmark.h>

#include "fake_pl011.h"
#include "ossel_demo/ossel_demo.h"

static void render(benchmark::State &state, float angle)
{
	for (auto _ : state)
		benchmark::DoNotOptimize(ossel_nesk_render(angle));
}
BENCHMARK_CAPTURE(render, front_face, 0.0f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render, default_angle, 0.7854f)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(render, shell_3600_degrees, 3600 * 0.0174533f)->Unit(benchmark::kMicrosecond);

static void dump_ppm(benchmark::State &state)
{
	ossel_nesk_render(0.7854f);
	for (auto _ : state) {
		ossel_nesk_dump_ppm();
		state.PauseTiming();
		fake_pl011_take_output();
		state.ResumeTiming();
	}
	state.SetBytesProcessed(state.iterations() * 480017);
}
BENCHMARK(dump_ppm)->Unit(benchmark::kMicrosecond);
