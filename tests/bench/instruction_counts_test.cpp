// the bench's count of a frame's AArch64 instructions: the renderer's code
// it counts in the kernel and in the full-scan image, which the link lays
// out differently (the full scan's raster routine below the steps it
// calls), and its refusal of counts that contradict the host's
#include <gtest/gtest.h>

#include <fstream>

#include "host/elf_symbols.h"
#include "tests/bench/instruction_counts.h"
#include "tests/common/files.h"
#include "tests/common/run_program.h"

namespace {

// the function whose name holds word (a C++ name mangled around it)
const elf_symbol *function_named(const elf_image &img, const std::string &word)
{
	for (const auto &[name, s] : img.symbols)
		if (s.type == 2 && s.size > 0 && name.find(word) != std::string::npos)
			return &s;
	return nullptr;
}

// how many of a function's instructions the ranges hold
size_t held(const code_ranges &r, const elf_symbol &f)
{
	size_t n = 0;
	for (uint64_t pc = f.value; pc < f.value + f.size; pc += 4)
		n += r.holds(pc);
	return n;
}

TEST(instruction_counts, renderer_code_holds_each_images_per_pixel_code_and_nothing_of_the_shell)
{
	const struct {
		const char *image;
		std::vector<const char *> renderer;   // where its pixels are made
	} images[] = {
		// the steps optimised together: the raster's spans inlined
		{ VT_KERNEL_ELF, { "ossel_nesk_render" } },
		{ VT_FULL_SCAN_ELF, { "full_scan_draw_tri", "ossel_draw_tri", "ossel_project_tri", "ossel_nesk_render" } },
	};
	const char *kernel[] = { "kernel_main", "k_shell_byte", "k_cmd_gpu",      "uart_putc",
				 "uart_getc",   "uart_puts",    "display_present" };
	for (const auto &k : images) {
		SCOPED_TRACE(k.image);
		elf_image img;
		code_ranges r;
		std::string error;
		ASSERT_TRUE(elf_load(img, k.image, &error)) << error;
		ASSERT_TRUE(renderer_code(k.image, &r, &error)) << error;
		for (const char *name : k.renderer) {
			const elf_symbol *f = function_named(img, name);
			ASSERT_TRUE(f) << name;
			EXPECT_EQ(held(r, *f), f->size / 4) << name;
		}
		for (const char *name : kernel) {
			const elf_symbol *f = function_named(img, name);
			ASSERT_TRUE(f) << name;
			EXPECT_EQ(held(r, *f), 0u) << name;
		}
	}
}

TEST(instruction_counts, image_without_the_renderers_sources_is_told)
{
	code_ranges r;
	std::string error;
	EXPECT_FALSE(renderer_code("/proc/self/exe", &r, &error));
	EXPECT_NE(error.find("no code of the renderer's sources"), std::string::npos) << error;
}

TEST(instruction_counts, counts_are_refused_where_target_and_host_disagree_on_the_dearer_renderer)
{
	const struct {
		const char *what;
		frame_counts host, target;
		bool refused;
	} cases[] = {
		// the count that missed the full scan's raster routine
		{ "the full scan cheaper on the target only", { 3190899, 7256222 }, { 2161646, 171827 }, true },
		{ "the full scan cheaper on the host only", { 7256222, 3190899 }, { 2161646, 6000000 }, true },
		{ "the full scan dearer on both", { 3190899, 7256222 }, { 2161646, 6000000 }, false },
		{ "the full scan cheaper on both", { 7256222, 3190899 }, { 6000000, 2161646 }, false },
		{ "a tie on the host", { 5000, 5000 }, { 2161646, 171827 }, false },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		std::string why = frame_counts_disagree(k.host, k.target);
		EXPECT_EQ(!why.empty(), k.refused) << why;
		if (k.refused)
			EXPECT_NE(why.find(std::to_string(k.target.full_scan) + " against " +
					   std::to_string(k.target.spans)),
				  std::string::npos)
				<< why;
	}
}

TEST(instruction_counts, host_counts_read_as_instructions_per_frame_prints_them)
{
	frame_counts c;
	EXPECT_TRUE(
		frame_counts_parse("instructions per frame, spans          3190899\n"
				   "instructions per frame, full_scan      7256222\n",
				   &c));
	EXPECT_EQ(c.spans, 3190899u);
	EXPECT_EQ(c.full_scan, 7256222u);
	EXPECT_FALSE(frame_counts_parse("instructions per frame, spans 3190899\n", &c));
	EXPECT_FALSE(frame_counts_parse("instructions per frame, spans\ninstructions per frame, full_scan 1\n", &c));
}

// the whole bench's count: the real host counts taken, the target's
// agreeing with them; the same counts swapped refused, with the reason
TEST(instruction_counts, bench_takes_the_real_counts_and_refuses_contradicting_ones)
{
	temp_dir tmp("vt-bench-counts");
	program_run host = run_program(INSTRUCTIONS_PER_FRAME, { FRAME_LOOP }, tmp.path);
	ASSERT_EQ(host.status, 0) << host.err;
	frame_counts real;
	ASSERT_TRUE(frame_counts_parse(host.out, &real)) << host.out;
	ASSERT_GT(real.full_scan, real.spans);
	const struct {
		const char *what;
		frame_counts host;
		int status;
	} cases[] = {
		{ "the real ones", real, 0 },
		{ "swapped", { real.full_scan, real.spans }, 1 },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		const auto file = tmp.path / "host_instructions";
		std::ofstream(file) << "instructions per frame, spans " << k.host.spans
				    << "\ninstructions per frame, full_scan " << k.host.full_scan << "\n";
		program_run r =
			run_program(TARGET_INSTRUCTIONS, { file.string(), VT_KERNEL_ELF, VT_FULL_SCAN_ELF }, tmp.path);
		EXPECT_EQ(r.status, k.status) << r.err;
		EXPECT_EQ(r.err.find("refused: the full scan takes more") != std::string::npos, k.status == 1) << r.err;
		EXPECT_NE(r.out.find("kernel_full_scan.elf"), std::string::npos) << r.out;
	}
}

}   // namespace
