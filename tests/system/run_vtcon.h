// build/vtcon run as a user runs it, its output and errors in files, for
// the tests that drive it whole
#pragma once
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/common/files.h"
#include "tests/common/steps.h"

extern char **environ;

struct vtcon_run {
	int status = -1;   // exit code, or 128 + signal; -1 when it could not start
	std::string out, err;
};

// runs build/vtcon with args, in dir, until it ends: it ends by itself
// once the line has been silent for its --timeout, however slowly a busy
// machine lets it work, so no total is set on it here
inline vtcon_run run_vtcon(const std::vector<std::string> &args, const std::filesystem::path &dir)
{
	std::vector<std::string> argv = { VTCON_EXE };
	argv.insert(argv.end(), args.begin(), args.end());
	std::string said = "vtcon";
	for (const std::string &a : args)
		said += " " + a;
	test_step(said);
	std::vector<char *> cargv;
	for (std::string &a : argv)
		cargv.push_back(a.data());
	cargv.push_back(nullptr);
	std::string out = (dir / "vtcon.out").string(), err = (dir / "vtcon.err").string();
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
	pid_t pid;
	int spawned = posix_spawn(&pid, VTCON_EXE, &fa, nullptr, cargv.data(), environ);
	posix_spawn_file_actions_destroy(&fa);
	vtcon_run r;
	if (spawned != 0)
		return r;
	int ws = 0;
	while (waitpid(pid, &ws, 0) < 0 && errno == EINTR)
		;
	r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
	r.out = read_file(out);
	r.err = read_file(err);
	return r;
}
