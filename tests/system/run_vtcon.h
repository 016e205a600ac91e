// build/vtcon run as a user runs it, its output and errors in files, for
// the tests that drive it whole
#pragma once
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "tests/common/files.h"

extern char **environ;

struct vtcon_run {
	int status = -1;   // exit code, or 128 + signal; -1 when it had to be killed
	std::string out, err;
};

// runs build/vtcon with args, in dir, for at most limit_s seconds
inline vtcon_run run_vtcon(const std::vector<std::string> &args, const std::filesystem::path &dir, int limit_s)
{
	std::vector<std::string> argv = { VTCON_EXE };
	argv.insert(argv.end(), args.begin(), args.end());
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
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
	int ws = 0;
	while (waitpid(pid, &ws, WNOHANG) == 0) {
		if (std::chrono::steady_clock::now() > deadline) {
			kill(pid, SIGKILL);
			waitpid(pid, &ws, 0);
			ws = -1;
			break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	if (ws != -1)
		r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
	r.out = read_file(out);
	r.err = read_file(err);
	return r;
}
