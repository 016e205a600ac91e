// vtjob: a command run as a shell runs a job, in a process group of its
// own that is the terminal's foreground while it runs, for make debug's
// gdb: a Ctrl-C there goes to gdb alone, not to make, which would end
// with its interrupt line however cleanly gdb quit. run where the caller
// is not the terminal's foreground (no terminal, a job in the
// background), the command is simply run. its exit status is the
// command's; a Ctrl-Z stops the caller's group too, and fg gives the
// terminal back
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

// group made the terminal's foreground, SIGTTOU held off: asked from the
// background, the change would draw it
static void vtjob_foreground(pid_t group)
{
	sigset_t ttou, old;
	sigemptyset(&ttou);
	sigaddset(&ttou, SIGTTOU);
	sigprocmask(SIG_BLOCK, &ttou, &old);
	tcsetpgrp(STDIN_FILENO, group);
	sigprocmask(SIG_SETMASK, &old, nullptr);
}

static pid_t vtjob_child = -1;

// the command in place of this program; its status if it cannot run
static int vtjob_exec(char **argv)
{
	execvp(argv[1], argv + 1);
	fprintf(stderr, "vtjob: %s: %s\n", argv[1], strerror(errno));
	return 127;
}

// a hang-up or an end asked of the caller reaches the job too, as it
// would have without a group of its own, and a job stopped then takes it
// at once, as the kernel has a stopped group that loses its caller
static void vtjob_pass_on(int sig)
{
	kill(-vtjob_child, sig);
	kill(-vtjob_child, SIGCONT);
}

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: vtjob COMMAND [ARG]...\n");
		return 2;
	}
	if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp())
		return vtjob_exec(argv);
	pid_t self = getpgrp();
	vtjob_child = fork();
	if (vtjob_child < 0) {
		perror("vtjob: fork");
		return 1;
	}
	if (vtjob_child == 0) {
		// the group and the terminal before the command runs, so that
		// it never reads from the background
		setpgid(0, 0);
		vtjob_foreground(getpid());
		_exit(vtjob_exec(argv));
	}
	setpgid(vtjob_child, vtjob_child);
	signal(SIGHUP, vtjob_pass_on);
	signal(SIGTERM, vtjob_pass_on);
	int status = 0;
	for (;;) {
		if (waitpid(vtjob_child, &status, WUNTRACED) < 0) {
			if (errno == EINTR)
				continue;
			perror("vtjob: waitpid");
			return 1;
		}
		vtjob_foreground(self);
		if (!WIFSTOPPED(status))
			break;
		// stopped as a job: the caller's group stops with it, and
		// once continued gives the job the terminal again
		kill(0, SIGTSTP);
		vtjob_foreground(vtjob_child);
		kill(-vtjob_child, SIGCONT);
	}
	if (WIFSIGNALED(status)) {
		signal(WTERMSIG(status), SIG_DFL);
		raise(WTERMSIG(status));
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
