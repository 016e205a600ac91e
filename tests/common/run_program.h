// a host program run as a user runs it, to its end, its output and errors
// in files of the folder it runs in, for the tests that drive one whole
#pragma once
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/common/files.h"

extern char **environ;

struct program_run {
	int status = -1;   // exit code, or 128 + signal; -1 when it could not start
	std::string out, err;
};

// runs exe with args in dir, stdin empty, until it ends: no total is set on
// it here, so a program must end by itself (vtcon by its --timeout)
inline program_run run_program(const std::string &exe, const std::vector<std::string> &args,
			       const std::filesystem::path &dir)
{
	std::vector<std::string> argv = { exe };
	argv.insert(argv.end(), args.begin(), args.end());
	std::vector<char *> cargv;
	for (std::string &a : argv)
		cargv.push_back(a.data());
	cargv.push_back(nullptr);
	std::string name = std::filesystem::path(exe).filename().string();
	std::string out = (dir / (name + ".out")).string(), err = (dir / (name + ".err")).string();
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
	pid_t pid;
	int spawned = posix_spawn(&pid, exe.c_str(), &fa, nullptr, cargv.data(), environ);
	posix_spawn_file_actions_destroy(&fa);
	program_run r;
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
