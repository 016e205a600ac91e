#include "host/qemu.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "host/qemu_fault_watch.h"

static std::string with_dir(std::string arg, const std::string &dir)
{
	for (size_t at; (at = arg.find("{dir}")) != std::string::npos;)
		arg.replace(at, 5, dir);
	return arg;
}

#include "qemu_boards.h"

std::span<const qemu_board> qemu_board_table()
{
	return BOARDS;
}

const qemu_board *qemu_board_named(const std::string &name)
{
	for (const qemu_board &b : BOARDS)
		if (name == b.name)
			return &b;
	return nullptr;
}

const qemu_board *qemu_board_holding(uint64_t address)
{
	for (const qemu_board &b : BOARDS)
		if (address >= b.ram_start && address < b.ram_end)
			return &b;
	return nullptr;
}

// the names of the rows, as a sentence lists them: "a, b or c"
template <typename Row>
static std::string names_listed(std::span<const Row> rows)
{
	std::string names;
	for (size_t i = 0; i < rows.size(); i++)
		names += std::string(i == 0 ? "" : i + 1 == rows.size() ? " or " : ", ") + rows[i].name;
	return names;
}

std::string qemu_boards()
{
	return names_listed(qemu_board_table());
}

const qemu_model *qemu_board_model(const qemu_board &b, const std::string &machine, std::string *why)
{
	for (const qemu_model &m : b.models)
		if (machine == m.name || (machine.empty() && &m == &b.models.front()))
			return &m;
	if (why)
		*why = "the " + std::string(b.name) + " image runs on QEMU's " + qemu_board_models(b) + ", not on " +
		       machine;
	return nullptr;
}

std::string qemu_board_models(const qemu_board &b)
{
	return names_listed(b.models);
}

// what a QEMU command prints, "" when it cannot be run
static std::string qemu_says(const char *args)
{
	std::string command = std::string("qemu-system-aarch64 ") + args + " 2>/dev/null";
	FILE *p = popen(command.c_str(), "r");
	if (!p)
		return "";
	std::string out;
	char buf[4096];
	for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
		out.append(buf, n);
	pclose(p);
	return out;
}

bool qemu_has_board(const qemu_board &b, std::string *why, const std::string &machine)
{
	const qemu_model *m = qemu_board_model(b, machine, why);
	if (!m)
		return false;
	// the machines, a line each: the name, spaces, what it is
	static const std::string machines = qemu_says("-machine help");
	std::istringstream lines(machines);
	for (std::string line; std::getline(lines, line);)
		if (line.rfind(std::string(m->name) + " ", 0) == 0)
			return true;
	std::string version = qemu_says("--version");
	version = version.substr(0, version.find('\n'));
	const std::string what = m == &b.models.front() ? "the " + std::string(b.name) + " board"
							: "the " + std::string(b.name) + " image on QEMU's " + m->name;
	*why = what + " needs QEMU " + m->since + " or later; this machine has " +
	       (version.empty() ? "no qemu-system-aarch64" : version) +
	       ". Debian 13's qemu-system-arm has it; on Debian 12, that of bookworm-backports (docs/boards.md)";
	return false;
}

int qemu_major_version()
{
	// "QEMU emulator version 7.2.22 (Debian ...)"
	static const std::string said = qemu_says("--version");
	const std::string words = "version ";
	size_t at = said.find(words);
	return at == std::string::npos ? 0 : atoi(said.c_str() + at + words.size());
}

std::string qemu_board_image(const qemu_board &b, const std::string &build_dir, const std::string &file)
{
	return (std::filesystem::path(build_dir) / b.images / file).string();
}

std::string qemu_hex(uint64_t v)
{
	char s[24];
	snprintf(s, sizeof s, "0x%llx", (unsigned long long)v);
	return s;
}

static std::vector<std::string> machine_args(const qemu_config &c)
{
	const qemu_board *b = qemu_board_named(c.board);
	std::vector<std::string> a;
	if (c.one_thread || (b && b->fixed_machine))
		a = { "-accel", "tcg,thread=single" };
	if (b && b->fixed_machine) {
		// a model the board lacks goes to QEMU as named, for QEMU to refuse
		const qemu_model *m = qemu_board_model(*b, c.machine);
		a.insert(a.end(), { "-M", m ? m->name : c.machine });
		if (m && m->memory)
			a.insert(a.end(), { "-m", m->memory });
		return a;
	}
	static const char *const machines[] = { "virt", "virt", "virt,virtualization=on", "virt,secure=on" };
	a.insert(a.end(), { "-M", machines[c.el >= 1 && c.el <= 3 ? c.el : 1], "-cpu", "cortex-a53", "-smp",
			    std::to_string(c.smp), "-m", c.memory });
	return a;
}

std::vector<std::string> qemu_command_line(const qemu_config &c, const std::string &dir)
{
	// no default devices: the virt board's network card alone would want
	// an option ROM that a plain QEMU install lacks
	std::vector<std::string> a = { "qemu-system-aarch64", "-nodefaults" };
	std::vector<std::string> machine = machine_args(c);
	a.insert(a.end(), machine.begin(), machine.end());
	a.insert(a.end(), {
				  "-display",
				  c.display == "vnc" ? "vnc=localhost:0" : c.display,
				  // the board's first UART, its PL011 on every board
				  "-serial",
				  "unix:" + dir + "/serial,server=on,wait=" + (c.serial_wait ? "on" : "off"),
			  });
	const qemu_board *b = qemu_board_named(c.board);
	if (c.screen && !(b && b->fixed_machine)) {
		a.push_back("-device");
		a.push_back("ramfb");
	}
	if (c.qmp) {
		a.push_back("-qmp");
		a.push_back("unix:" + dir + "/qmp,server=on,wait=off");
	}
	if (!c.kernel.empty()) {
		a.push_back("-kernel");
		a.push_back(c.kernel);
	}
	if (c.watch_faults)
		a.insert(a.end(), { "-d", "int", "-D", dir + "/" + QEMU_FAULT_LOG });
	for (const std::string &e : c.extra)
		a.push_back(with_dir(e, dir));
	return a;
}

static pid_t spawn(const std::vector<std::string> &argv, const std::string &out_path)
{
	std::vector<char *> args;
	for (const std::string &s : argv)
		args.push_back(const_cast<char *>(s.c_str()));
	args.push_back(nullptr);
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	// the child: QEMU must not outlive a test that crashes
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	int in = open("/dev/null", O_RDONLY);
	int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (in < 0 || out < 0)
		_exit(126);
	dup2(in, 0);
	dup2(out, 1);
	dup2(out, 2);
	execvp(args[0], args.data());
	_exit(127);
}

static bool exited(qemu_machine &m)
{
	if (m.pid > 0 && waitpid(m.pid, &m.status, WNOHANG) == m.pid)
		m.pid = -1;
	return m.pid <= 0;
}

// connects with short tries so that a QEMU that dies at start-up is
// reported at once, not after the whole time-out
template <typename Connect>
static bool connect_while_alive(qemu_machine &m, int timeout_ms, Connect connect)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	while (std::chrono::steady_clock::now() < deadline) {
		if (connect())
			return true;
		if (exited(m))
			return false;
	}
	return false;
}

std::unique_ptr<qemu_machine> qemu_start(const qemu_config &c, std::string *error)
{
	// QEMU reads the image only after the line is connected; a missing
	// one is better told before
	if (!c.kernel.empty() && access(c.kernel.c_str(), R_OK) != 0) {
		if (error)
			*error = "cannot read the kernel image " + c.kernel;
		return nullptr;
	}
	auto m = std::make_unique<qemu_machine>();
	const char *tmp = getenv("TMPDIR");
	std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vt-qemu-XXXXXX";
	if (!mkdtemp(templ.data())) {
		if (error)
			*error = "cannot make a temporary directory";
		return nullptr;
	}
	m->dir = templ;
	m->stderr_path = m->dir + "/qemu.stderr";
	m->argv = qemu_command_line(c, m->dir);
	if (c.watch_faults && !(m->faults = qemu_fault_watch_open(qemu_file(*m, QEMU_FAULT_LOG), error)))
		return nullptr;
	m->pid = spawn(m->argv, m->stderr_path);
	if (m->pid < 0) {
		if (error)
			*error = "fork failed";
		return nullptr;
	}
	bool up = connect_while_alive(*m, c.connect_timeout_ms,
				      [&] { return serial_connect_unix(m->serial, m->dir + "/serial", 20); });
	// one that ends once the line is connected has closed the line, which
	// tells of it as it does without QMP
	if (up && c.qmp &&
	    !connect_while_alive(*m, c.connect_timeout_ms, [&] { return qmp_connect(m->qmp, m->dir + "/qmp", 20); }))
		up = exited(*m);
	if (!up) {
		if (error) {
			std::string cmd;
			for (const std::string &a : m->argv)
				cmd += (cmd.empty() ? "" : " ") + a;
			*error = "qemu did not come up: " + cmd + "\n" + qemu_stderr(*m);
		}
		return nullptr;
	}
	return m;
}

int qemu_wait_exit(qemu_machine &m, int timeout_ms)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	while (!exited(m)) {
		if (std::chrono::steady_clock::now() >= deadline)
			return -1;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return m.status;
}

void qemu_kill(qemu_machine &m)
{
	if (m.pid <= 0)
		return;
	kill(m.pid, SIGKILL);
	waitpid(m.pid, &m.status, 0);
	m.pid = -1;
}

qemu_machine::~qemu_machine()
{
	qemu_kill(*this);
	faults.reset();
	if (!dir.empty()) {
		std::error_code ec;
		std::filesystem::remove_all(dir, ec);
	}
}

std::string qemu_stderr(const qemu_machine &m)
{
	std::ifstream in(m.stderr_path, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string qemu_file(const qemu_machine &m, const std::string &name)
{
	return m.dir + "/" + name;
}
