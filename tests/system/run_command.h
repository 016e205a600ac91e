// the standard output of a shell command line, for tests that ask the
// toolchain or netpbm about a file; empty when it cannot be started
#pragma once
#include <cstdio>
#include <string>

inline std::string run_command(const std::string &cmd)
{
	std::string out;
	FILE *p = popen(cmd.c_str(), "r");
	if (!p)
		return out;
	char buf[65536];
	for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
		out.append(buf, n);
	pclose(p);
	return out;
}
