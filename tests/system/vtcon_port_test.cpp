// vtcon on a serial port of its own, a pty standing in for the adapter:
// one program a device, any speed the port takes, and what it says of a
// device it cannot use. no kernel answers, so nothing here boots one
#include <gtest/gtest.h>

// termios2, apart from <termios.h>, which nothing here includes
#include <asm/termbits.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "host/serial.h"
#include "run_vtcon.h"
#include "tests/common/files.h"
#include "tests/common/line_waits.h"

namespace fs = std::filesystem;

// the adapter: a pty's master held by the test, vtcon on its slave
struct adapter {
	int master = -1;
	std::string device;
	adapter()
	{
		master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
		EXPECT_GE(master, 0);
		EXPECT_EQ(grantpt(master), 0);
		EXPECT_EQ(unlockpt(master), 0);
		device = ptsname(master);
	}
	~adapter() { close(master); }
};

// whether a program holds the device's lock now: the test's own try at it
static bool locked(const std::string &device)
{
	int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
	if (fd >= 0)
		close(fd);
	return held;
}

// a vtcon attached to the device, waiting for a prompt that never comes,
// until the test ends it
struct first_vtcon {
	pid_t pid = -1;
	first_vtcon(const std::string &device, const fs::path &dir)
	{
		std::string in = "/dev/null", out = (dir / "first.out").string();
		std::vector<std::string> args = { VTCON_EXE, "--attach", device, "--cmd", "about", "--timeout", "600" };
		std::vector<char *> argv;
		for (std::string &a : args)
			argv.push_back(a.data());
		argv.push_back(nullptr);
		posix_spawn_file_actions_t fa;
		posix_spawn_file_actions_init(&fa);
		posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
		posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		posix_spawn_file_actions_adddup2(&fa, 1, 2);
		EXPECT_EQ(posix_spawn(&pid, VTCON_EXE, &fa, nullptr, argv.data(), environ), 0);
		posix_spawn_file_actions_destroy(&fa);
	}
	// waits, with a deadline, until the lock is taken
	bool holds(const std::string &device)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOOT_MS);
		while (!locked(device) && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		return locked(device);
	}
	~first_vtcon()
	{
		if (pid > 0) {
			kill(pid, SIGTERM);
			waitpid(pid, nullptr, 0);
		}
	}
};

// vtcon twice on one device, and vtcon under flock(1)'s lock on it: the
// later one is refused at once, naming the program that holds it
TEST(VtconPort, ADeviceAnotherProgramHoldsIsRefusedWithItsHolder)
{
	temp_dir tmp("vtcon-port");
	adapter a;
	{
		first_vtcon first(a.device, tmp.path);
		ASSERT_TRUE(first.holds(a.device))
			<< "the first vtcon took no lock: " << read_file(tmp.path / "first.out");
		vtcon_run r = run_vtcon({ "--attach", a.device, "--cmd", "about", "--timeout", "600" }, tmp.path);
		EXPECT_EQ(r.status, 1);
		EXPECT_NE(r.err.find(a.device + " is in use by vtcon (pid " + std::to_string(first.pid) + ")"),
			  std::string::npos)
			<< r.err;
	}
	EXPECT_FALSE(locked(a.device)) << "the lock outlived the vtcon that took it";

	// flock(1) takes the lock and runs vtcon with it held
	program_run f = run_program("/usr/bin/flock", { a.device, VTCON_EXE, "--attach", a.device, "--timeout", "600" },
				    tmp.path);
	EXPECT_EQ(f.status, 1);
	EXPECT_NE(f.err.find(a.device + " is in use by flock (pid "), std::string::npos) << f.err;
}

// a pty keeps whatever rate it is given, as the tty core stores
// termios2's rates for every driver and a pty's adds nothing of its own;
// only a UART's driver answers with the rate it made instead, which a pty
// cannot show. so the rate vtcon's port was set to is read back here by
// TCGETS2, the standard speeds and those termios has no name for alike
TEST(VtconPort, AnySpeedIsSetOnThePortAndReadBack)
{
	for (int baud : { 50, 921600, 3500000, 123456, 250000 }) {
		SCOPED_TRACE(std::to_string(baud) + " baud");
		adapter a;
		std::string error;
		int fd = serial_port_open(a.device, baud, &error);
		ASSERT_GE(fd, 0) << error;
		struct termios2 t;
		ASSERT_EQ(ioctl(fd, TCGETS2, &t), 0);
		EXPECT_EQ(t.c_ospeed, (unsigned)baud);
		EXPECT_EQ(t.c_ispeed, (unsigned)baud);
		close(fd);
	}
}

// what vtcon says of a device it cannot use
TEST(VtconPort, MisusedDevicesAreToldInWords)
{
	temp_dir tmp("vtcon-port");
	std::ofstream plain(tmp.path / "plain");
	adapter denied;
	ASSERT_EQ(chmod(denied.device.c_str(), 0), 0);
	const struct {
		std::string device;
		std::string says;
	} cases[] = {
		{ "/dev/null", "/dev/null is not a serial port" },
		{ (tmp.path / "plain").string(), (tmp.path / "plain").string() + " is not a serial port" },
		{ "/dev/ttyUSB-none", "/dev/ttyUSB-none: no such device" },
		{ denied.device, denied.device + ": permission denied" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.device);
		std::vector<std::string> args = { "--attach", c.device, "--timeout", "600" };
		std::string exe = VTCON_EXE;
		fs::path where = tmp.path;
		// root opens any device: the denied one is tried as nobody, in a
		// folder nobody may write its frames to
		if (c.device == denied.device && geteuid() == 0) {
			where = tmp.path / "nobody";
			fs::create_directory(where);
			fs::permissions(tmp.path, fs::perms::all);
			fs::permissions(where, fs::perms::all);
			args.insert(args.begin(), { "--reuid=65534", "--regid=65534", "--clear-groups", exe });
			exe = "/usr/bin/setpriv";
		}
		program_run r = run_program(exe, args, where);
		EXPECT_EQ(r.status, 1);
		EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
	}
}

// with --board, the board's UART speaks first of a speed it cannot make;
// without, the port is asked
TEST(VtconPort, TheBoardsUartJudgesTheSpeedBeforeThePort)
{
	temp_dir tmp("vtcon-port");
	adapter a;
	vtcon_run r = run_vtcon({ "--attach", a.device, "--board", "raspi3b", "--baud", "3500000" }, tmp.path);
	EXPECT_EQ(r.status, 2);
	EXPECT_NE(r.err.find("the PL011 cannot make 3500000 baud"), std::string::npos) << r.err;
}
