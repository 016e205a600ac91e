// build/vtcon run as a user runs it, its output and errors in files, for
// the tests that drive it whole
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/run_program.h"
#include "tests/common/steps.h"

using vtcon_run = program_run;

// runs build/vtcon with args, in dir, until it ends: it ends by itself
// once the line has been silent for its --timeout, however slowly a busy
// machine lets it work, so no total is set on it here
inline vtcon_run run_vtcon(const std::vector<std::string> &args, const std::filesystem::path &dir)
{
	std::string said = "vtcon";
	for (const std::string &a : args)
		said += " " + a;
	test_step(said);
	return run_program(VTCON_EXE, args, dir);
}
