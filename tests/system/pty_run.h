// build/vtcon (or another program, make debug's make) on a terminal of the
// test's own, a pty, as a person runs it, for the tests that type at it
// and watch what it shows
#pragma once
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/common/line_waits.h"

// vtcon on a terminal of the test's own, a pty, as a person runs it:
// what it writes there, and when each read of it came
struct pty_run {
	pid_t pid = -1;
	int master = -1;
	bool hung_up = false;   // every descriptor on the pty closed: vtcon has gone
	std::string seen;
	std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> reads;   // seen's size after each
	~pty_run()
	{
		if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
		close(master);
	}
};

// vtcon (or exe) with args in dir, stdin, stdout and stderr on the pty, or
// stdout to dir/vtcon.out
inline bool pty_start(pty_run &p, std::vector<std::string> args, const std::filesystem::path &dir, bool stdout_to_file,
		      const char *exe = VTCON_EXE)
{
	args.insert(args.begin(), exe);
	std::vector<char *> argv;
	for (std::string &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	const std::string out = (dir / "vtcon.out").string();
	winsize size = { 50, 120, 0, 0 };
	p.pid = forkpty(&p.master, nullptr, nullptr, &size);
	if (p.pid != 0)
		return p.pid > 0;
	// the child of a program with threads: nothing but system calls
	int fd = stdout_to_file ? open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : 1;
	if (chdir(dir.c_str()) != 0 || fd < 0 || dup2(fd, 1) < 0)
		_exit(127);
	execv(exe, argv.data());
	_exit(127);
}

// one read of what vtcon wrote; false once it has gone, or after QUIET_MS
// of silence
inline bool pty_read(pty_run &p)
{
	pollfd f = { p.master, POLLIN, 0 };
	char buf[65536];
	ssize_t n = poll(&f, 1, QUIET_MS) == 1 ? read(p.master, buf, sizeof buf) : -1;
	if (n <= 0) {
		p.hung_up = f.revents != 0;
		return false;
	}
	p.seen.append(buf, (size_t)n);
	p.reads.emplace_back(p.seen.size(), std::chrono::steady_clock::now());
	return true;
}

inline bool pty_read_until(pty_run &p, const std::string &want, size_t from)
{
	while (p.seen.find(want, from) == std::string::npos)
		if (!pty_read(p))
			return false;
	return true;
}

// vtcon's exit status, once all it wrote is read; -1 when it stays
// silent without ending
inline int pty_wait(pty_run &p)
{
	while (pty_read(p))
		;
	int ws = 0;
	if (!p.hung_up || waitpid(p.pid, &ws, 0) != p.pid)
		return -1;
	p.pid = -1;
	return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

// when the byte at offset came
inline std::chrono::steady_clock::time_point pty_time_at(const pty_run &p, size_t offset)
{
	for (const auto &[end, at] : p.reads)
		if (offset < end)
			return at;
	return p.reads.back().second;
}
