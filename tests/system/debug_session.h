// make debug run by a test: scripts/debug in a process group of its own,
// its output in a file of the case's folder, gdb in batch mode on a
// command file of the case's, and the console's socket to type at
#pragma once
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/console.h"
#include "host/serial.h"
#include "listening_port.h"
#include "tests/common/files.h"
#include "tests/common/line_waits.h"

inline const std::string PROMPT(CONSOLE_PROMPT);
// the longest the line may be silent: gdb holds the kernel at a breakpoint
// while it looks at everything there
inline const int STEP_MS = 20000;

extern char **environ;

// scripts/debug in a process group of its own, as a shell runs a job: a
// terminal's Ctrl-C goes to the whole group
struct debug_session {
	pid_t pid = -1;
	int status = -1;
	std::filesystem::path out;
	std::string vtcon = VTCON_EXE;   // whose folder gdb's extension takes the host programs from

	bool start(const std::filesystem::path &dir, const std::vector<std::string> &env,
		   const std::string &kernel = VT_KERNEL_ELF)
	{
		out = dir / "debug.out";
		std::vector<std::string> e(env);
		e.push_back("VTCON=" + vtcon);
		// not in the tmux of whoever runs the tests
		for (char **v = environ; *v; v++)
			if (strncmp(*v, "TMUX=", 5) != 0)
				e.push_back(*v);
		std::vector<char *> envp, argv;
		for (std::string &s : e)
			envp.push_back(s.data());
		envp.push_back(nullptr);
		std::string script = VT_SOURCE_DIR "/scripts/debug", image = kernel;
		argv = { script.data(), image.data(), nullptr };
		posix_spawn_file_actions_t fa;
		posix_spawn_file_actions_init(&fa);
		posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
		posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		posix_spawn_file_actions_adddup2(&fa, 1, 2);
		posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
		posix_spawnattr_t at;
		posix_spawnattr_init(&at);
		posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
		posix_spawnattr_setpgroup(&at, 0);
		bool ok = posix_spawn(&pid, argv[0], &fa, &at, argv.data(), envp.data()) == 0;
		posix_spawn_file_actions_destroy(&fa);
		posix_spawnattr_destroy(&at);
		return ok;
	}

	std::string said() const { return read_file(out); }

	// waits for the output to match re; the first group, or "" at the deadline
	std::string wait_for(const std::regex &re, std::chrono::milliseconds limit)
	{
		auto deadline = std::chrono::steady_clock::now() + limit;
		std::smatch m;
		for (;;) {
			std::string s = said();
			if (std::regex_search(s, m, re))
				return m.size() > 1 ? m[1].str() : m[0].str();
			if (std::chrono::steady_clock::now() > deadline || ended(std::chrono::milliseconds(0)))
				return "";
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
	}

	bool ended(std::chrono::milliseconds limit)
	{
		auto deadline = std::chrono::steady_clock::now() + limit;
		while (pid > 0) {
			if (waitpid(pid, &status, WNOHANG) == pid)
				pid = -1;
			else if (std::chrono::steady_clock::now() >= deadline)
				return false;
			else
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		return true;
	}

	// a session that outlived its test is told to end, which ends its
	// QEMU too; only one that will not is killed
	~debug_session()
	{
		if (pid > 0)
			kill(-pid, SIGTERM);
		if (!ended(std::chrono::seconds(10))) {
			kill(-pid, SIGKILL);
			waitpid(pid, &status, 0);
		}
	}
};

// a board at an entry level (el "": the board's own), as make debug's
// BOARD and EL say
struct debug_target {
	std::string board, el;

	std::string name() const { return board + (el.empty() ? "" : " at EL" + el); }
	// an image of the board, in its folder of the build as make puts it
	std::string image(const std::string &file) const
	{
		return std::string(VT_IMAGES_DIR) + (board == "virt" ? "" : "/" + board) + "/" + file;
	}
};

// make debug on t with an image of its board, its gdb running the case's
// cmds.gdb in batch mode on a port of the test's own; the console's
// socket once the session names it, "" when it does not
inline std::string start_batch(debug_session &d, const std::filesystem::path &dir, const debug_target &t,
			       const std::string &file)
{
	std::vector<std::string> env = { "GDB_ARGS=-batch -x " + (dir / "cmds.gdb").string(),
					 "GDB_PORT=" + std::to_string(free_port()), "BOARD=" + t.board };
	if (!t.el.empty())
		env.push_back("EL=" + t.el);
	return d.start(dir, env, t.image(file))
		       ? d.wait_for(std::regex("--attach unix:(\\S+)"), std::chrono::seconds(10))
		       : "";
}

// a command typed at the console, its echo and its answer to the prompt
inline bool answered(serial_session &line, const std::string &command)
{
	return serial_send(line, command + "\r") &&
	       serial_read_until_quiet(line, command + "\r\n", STEP_MS, ANSWER_MAX).ok() &&
	       serial_read_until_quiet(line, PROMPT, STEP_MS, ANSWER_MAX).ok();
}
