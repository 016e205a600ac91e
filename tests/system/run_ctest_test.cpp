// make test's run of ctest (scripts/run-ctest) on a tiny test tree of its
// own (run_ctest_fixture/), built once and run a case at a time: after ctest's own report, each
// test it skipped with the reason the test gave, whatever the run's
// result, nothing when none was skipped, and ctest's exit status
#include <gtest/gtest.h>

#include "tests/common/files.h"
#include "tests/common/run_program.h"
#include "tests/common/steps.h"

namespace {

const std::string LISTING = "\nThe tests skipped, and why:\n";

TEST(run_ctest, lists_each_skipped_test_with_its_reason_after_any_run_and_keeps_ctests_status)
{
	temp_dir tmp("vt-run-ctest");
	const std::string build = (tmp.path / "build").string(),
			  fixture = VT_SOURCE_DIR "/tests/system/run_ctest_fixture",
			  compiler = "-DCMAKE_CXX_COMPILER=" VT_CXX_COMPILER;
	test_step("configure and build the fixture's tree");
	for (const std::vector<std::string> &args :
	     { std::vector<std::string>{ "-S", fixture, "-B", build, "-G", "Ninja", compiler },
	       std::vector<std::string>{ "--build", build } }) {
		program_run r = run_program(VT_CMAKE, args, tmp.path);
		ASSERT_EQ(r.status, 0) << r.out << r.err;
	}
	const std::string skips = LISTING +
				  "  cases.skips_with_a_reason: QEMU 7.2.0 has no <raspi4b> & no \"raspi5\"\n"
				  "      it has them from 9.0 on\n"
				  "  cases.skips_without_one: no reason given (SKIP_REGULAR_EXPRESSION_MATCHED)\n"
				  "  shell_skips: no Xvfb here\n";
	const struct {
		std::vector<std::string> args;   // ctest's
		int status;
		std::string listed;   // the end of stdout: "" for no listing
	} cases[] = {
		{ {}, 8, skips },
		{ { "-E", "fails" }, 0, skips },
		{ { "-R", "passes" }, 0, "" },
		{ { "-R", "fails" }, 8, "" },
	};
	for (const auto &k : cases) {
		std::vector<std::string> args = { build };
		args.insert(args.end(), k.args.begin(), k.args.end());
		std::string what = "run-ctest " + testing::PrintToString(args);
		SCOPED_TRACE(what);
		test_step(what);
		program_run r = run_program(VT_SOURCE_DIR "/scripts/run-ctest", args, tmp.path);
		EXPECT_EQ(r.status, k.status) << r.out << r.err;
		EXPECT_NE(r.out.find("tests passed"), std::string::npos) << "ctest's own report: " << r.out;
		if (k.listed.empty())
			EXPECT_EQ(r.out.find(LISTING), std::string::npos) << r.out;
		else
			EXPECT_TRUE(r.out.ends_with(k.listed)) << r.out;
	}
}

}   // namespace
