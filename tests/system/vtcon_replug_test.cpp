// vtcon attached to an adapter that is pulled out and plugged back: a pty
// pair of the test's own stands in for it, its slave reached through a
// link at a fixed path as udev's (or socat's link=) would give it, and the
// test plays the kernel on the master, or the serial loader that --load
// sends a kernel to. and a line over TCP on loopback
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

#include "host/console.h"
#include "host/serial.h"
#include "loader/protocol.h"
#include "tests/common/files.h"
#include "tests/system/listening_port.h"
#include "tests/system/pty_run.h"
#include "tests/system/run_vtcon.h"

namespace fs = std::filesystem;

static const std::string PROMPT(CONSOLE_PROMPT);
// how much of the frame is sent before the adapter goes: more than a
// pty's buffers hold, so that vtcon has read part of it by the time the
// last write returns, whatever the hang-up throws away after that
static const size_t FRAME_PART = 200000;

// a fake kernel's answer to one typed line: the prompt after a line end,
// the frame's start after gpu ppm
static std::string answer_to(const std::string &line)
{
	if (line == "gpu ppm")
		return line + "\r\n" + std::string(CONSOLE_FRAME_TRIGGER) + std::string(CONSOLE_FRAME_HEADER) +
		       std::string(FRAME_PART, '\x40');
	return line + (line.empty() ? "" : "\r\nsaid " + line) + "\r\n" + PROMPT;
}

// an adapter plugged in: a new pty pair, its slave at link; its master
static int plug_in(const std::string &link)
{
	int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	EXPECT_TRUE(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) << strerror(errno);
	const char *name = ptsname(master);
	unlink(link.c_str());
	EXPECT_EQ(symlink(name, link.c_str()), 0) << strerror(errno);
	return master;
}

// one adapter plugged in at link: a pty pair and a kernel on its master
// that answers each line; it goes away, as pulled out, once it has sent
// the start of a frame
struct adapter {
	std::string link;
	int master = -1;
	std::thread kernel;
	std::atomic<bool> gone{ false };

	explicit adapter(const std::string &at) : link(at), master(plug_in(at))
	{
		kernel = std::thread([this] { serve(); });
	}
	~adapter()
	{
		pull_out();
		kernel.join();
	}

	void pull_out()
	{
		if (gone.exchange(true))
			return;
		unlink(link.c_str());
		close(master);
	}

	void serve()
	{
		std::string line;
		while (!gone) {
			pollfd p = { master, POLLIN, 0 };
			char b;
			if (poll(&p, 1, 50) != 1 || read(master, &b, 1) != 1)
				continue;
			if (b != '\r') {
				line += b;
				continue;
			}
			std::string said = answer_to(line);
			if (write(master, said.data(), said.size()) != (ssize_t)said.size())
				return;
			if (line == "gpu ppm") {
				pull_out();
				return;
			}
			line.clear();
		}
	}
};

class VtconReplug : public testing::Test {
protected:
	temp_dir tmp{ "vtcon_replug" };
	fs::path dir = tmp.path;
	std::string link = (dir / "ttyUSB-fake").string();
	bool no_frames() const { return !fs::exists(dir / "frames") || fs::is_empty(dir / "frames"); }
};

static bool type(pty_run &p, const std::string &keys)
{
	return write(p.master, keys.data(), keys.size()) == (ssize_t)keys.size();
}

// the frame the adapter broke off told as incomplete, with part of what
// was sent
static bool told_incomplete(const std::string &said)
{
	std::smatch m;
	if (!std::regex_search(said, m, std::regex("vtcon: frame incomplete: ([0-9]+) of ([0-9]+) bytes")))
		return false;
	size_t got = std::stoul(m[1]);
	return got > 0 && got <= FRAME_PART && std::stoul(m[2]) == CONSOLE_FRAME_RASTER;
}

// vtcon ended (the pty hung up) and how
static int ended(pty_run &p)
{
	while (pty_read(p))
		;
	int status = -1;
	return waitpid(p.pid, &status, 0) == p.pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// pulled out inside a frame, plugged back at the same path: the frame is
// dropped, the wait is told, the line taken back and the console goes on
TEST_F(VtconReplug, ConsoleWaitsForTheAdapterAndTakesItBack)
{
	pty_run p;
	{
		adapter first(link);
		ASSERT_TRUE(pty_start(p, { "--attach", link, "--frames", "frames" }, dir, false));
		ASSERT_TRUE(pty_read_until(p, PROMPT, 0)) << p.seen;
		ASSERT_TRUE(type(p, "gpu ppm\r"));
		ASSERT_TRUE(pty_read_until(p, "waiting for it to come back (Ctrl-A x quits)", 0)) << p.seen;
	}
	EXPECT_TRUE(told_incomplete(p.seen)) << p.seen;
	EXPECT_NE(p.seen.find("vtcon: " + link + " went away"), std::string::npos) << p.seen;
	size_t away = p.seen.size();
	adapter second(link);
	ASSERT_TRUE(pty_read_until(p, "vtcon: " + link + " is back", away)) << p.seen.substr(away);
	ASSERT_TRUE(pty_read_until(p, PROMPT, away)) << p.seen.substr(away);
	ASSERT_TRUE(type(p, "about\r"));
	EXPECT_TRUE(pty_read_until(p, "said about", away)) << p.seen.substr(away);
	ASSERT_TRUE(type(p, "\x01x"));
	EXPECT_EQ(ended(p), 0) << p.seen;
	EXPECT_TRUE(no_frames());
}

// the quit key still works while the adapter is away
TEST_F(VtconReplug, QuitKeyWorksWhileWaiting)
{
	pty_run p;
	adapter first(link);
	ASSERT_TRUE(pty_start(p, { "--attach", link }, dir, false));
	ASSERT_TRUE(pty_read_until(p, PROMPT, 0)) << p.seen;
	first.pull_out();
	ASSERT_TRUE(pty_read_until(p, "waiting for it to come back", 0)) << p.seen;
	ASSERT_TRUE(type(p, "\x01x"));
	EXPECT_EQ(ended(p), 0) << p.seen;
}

// with --no-reconnect the console ends, and a script always does: non-zero,
// the device named, no frame saved
TEST_F(VtconReplug, WithoutReconnectingItEndsWithTheReason)
{
	{
		pty_run p;
		adapter first(link);
		ASSERT_TRUE(pty_start(p, { "--attach", link, "--no-reconnect" }, dir, false));
		ASSERT_TRUE(pty_read_until(p, PROMPT, 0)) << p.seen;
		ASSERT_TRUE(type(p, "gpu ppm\r"));
		EXPECT_EQ(ended(p), 1) << p.seen;
		EXPECT_NE(p.seen.find("vtcon: " + link + " went away"), std::string::npos) << p.seen;
		EXPECT_EQ(p.seen.find("waiting"), std::string::npos) << p.seen;
	}
	adapter first(link);
	vtcon_run r = run_vtcon({ "--attach", link, "--cmd", "gpu ppm", "--timeout", "10" }, dir);
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_TRUE(told_incomplete(r.out)) << r.out;
	EXPECT_NE(r.err.find("vtcon: " + link + " went away (after 'gpu ppm')"), std::string::npos) << r.err;
	EXPECT_TRUE(no_frames());
}

// how the loader on the line cuts a transfer short once some of the image
// has come: it starts again (the board reset), or the adapter is pulled
// out and plugged straight back, a new pty at the same link
enum cut_by { CUT_RESTART, CUT_PULL };

// the Pi's serial loader on an adapter at link, as docs/loader.md has it:
// it announces itself when asked, takes a request and the bytes it
// promises, answers GO and is then the kernel, which echoes and answers
// each line. the first `cuts` transfers are cut short once `cut_at` of
// their bytes have come
struct loader_adapter {
	static constexpr const char *ANNOUNCEMENT = "VTLOAD 1 raspi3b 80000-2000000\r\n";
	std::string link;
	cut_by how;
	int cuts;
	size_t cut_at;
	int master;
	std::atomic<int> requests{ 0 };
	std::atomic<bool> stop{ false };
	std::thread board;

	loader_adapter(const std::string &at, cut_by by, int n, size_t after)
	    : link(at), how(by), cuts(n), cut_at(after), master(plug_in(at))
	{
		board = std::thread([this] { serve(); });
	}
	~loader_adapter()
	{
		stop = true;
		board.join();
		unlink(link.c_str());
		close(master);
	}

	void say(const std::string &s) const
	{
		if (write(master, s.data(), s.size()) != (ssize_t)s.size())
			ADD_FAILURE() << "the loader's line: " << strerror(errno);
	}

	void serve()
	{
		enum { LISTENING, IMAGE, KERNEL } state = LISTENING;
		std::string in, typed;
		size_t want = 0, got = 0;
		while (!stop) {
			pollfd p = { master, POLLIN, 0 };
			char b[4096];
			ssize_t n = poll(&p, 1, 50) == 1 ? read(master, b, sizeof b) : 0;
			if (n <= 0)
				continue;
			in.append(b, (size_t)n);
			if (state == LISTENING) {
				size_t ask = in.find((char)LOADER_ASK), magic = in.find(LOADER_REQUEST_WORD);
				if (ask != std::string::npos && ask < magic) {
					say(ANNOUNCEMENT);
					in.erase(0, ask + 1);
				} else if (magic != std::string::npos && in.size() >= magic + LOADER_REQUEST_BYTES) {
					uint32_t length;   // after the magic and the address
					memcpy(&length, in.data() + magic + 12, 4);
					want = length;
					in.erase(0, magic + LOADER_REQUEST_BYTES);
					got = 0;
					requests++;
					state = IMAGE;
					say("OK\r\n");
				}
			}
			if (state == IMAGE) {
				size_t take = std::min(in.size(), want - got);
				got += take;
				in.erase(0, take);
				if (cuts > 0 && got >= cut_at) {
					cuts--;
					state = LISTENING;
					if (how == CUT_RESTART) {
						say(ANNOUNCEMENT);
					} else {
						unlink(link.c_str());
						close(master);
						master = plug_in(link);
						in.clear();
					}
				} else if (got == want) {
					state = KERNEL;
					say("GO\r\n" + PROMPT);
				}
			}
			if (state == KERNEL) {
				for (char c : in)
					if (c == '\r')
						say(answer_to(std::exchange(typed, "")));
					else
						say(std::string(1, c)), typed += c;
				in.clear();
			}
		}
	}
};

// a load cut short by the loader starting again or by the adapter pulled
// out and plugged back: the line waited for, the image sent again from its
// start, with its progress, and the kernel's session after it; the line
// not waited for with --no-reconnect; a loader that starts again in every
// transfer given up on, saying why
TEST_F(VtconReplug, LoadCutShortIsSentAgainFromTheStart)
{
	// more than a pty's buffers hold: the cut comes while vtcon sends
	const size_t image_bytes = 1 << 20, cut_at = 64 << 10;
	const std::string image = (dir / "zeros.img").string();
	std::ofstream(image, std::ios::binary) << std::string(image_bytes, '\0');
	const struct {
		const char *what;
		cut_by how;
		int cuts;
		std::vector<std::string> options;
		int status;
		std::vector<const char *> told;   // on stderr, in order
	} cases[] = {
		{ "the loader starting again",
		  CUT_RESTART,
		  1,
		  {},
		  0,
		  { "vtcon: the loader started again after ", "again from the start", "100%" } },
		{ "the adapter pulled out and plugged back",
		  CUT_PULL,
		  1,
		  {},
		  0,
		  { "went away during the transfer; waiting for it to come back", "is back", "again from the start",
		    "100%" } },
		{ "the adapter pulled out, --no-reconnect",
		  CUT_PULL,
		  1,
		  { "--no-reconnect" },
		  1,
		  { "went away during the transfer" } },
		{ "the loader starting again in every transfer",
		  CUT_RESTART,
		  100,
		  {},
		  1,
		  { "was cut short 4 times", "the board keeps resetting" } },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		loader_adapter board(link, k.how, k.cuts, cut_at);
		std::vector<std::string> args = { "--attach", link,        "--board", "raspi3b", "--load",
						  image,      "--timeout", "10",      "--cmd",   "about" };
		args.insert(args.end(), k.options.begin(), k.options.end());
		vtcon_run r = run_vtcon(args, dir);
		EXPECT_EQ(r.status, k.status) << r.err;
		size_t at = 0;
		for (const char *said : k.told) {
			at = r.err.find(said, at);
			ASSERT_NE(at, std::string::npos) << said << " in:\n" << r.err;
		}
		// the loader's announcement seen while the bytes went, not only after them
		std::smatch m;
		if (k.how == CUT_RESTART) {
			ASSERT_TRUE(std::regex_search(r.err, m, std::regex("started again after ([0-9]+) of ([0-9]+) bytes")))
				<< r.err;
			EXPECT_LT(std::stoul(m[1]), std::stoul(m[2]));
		}
		if (k.status == 0) {
			EXPECT_EQ(board.requests, 2);
			EXPECT_NE(r.out.find("said about"), std::string::npos) << r.out;
		}
	}
}

// a line served by the test on a socket it listens on (TCP on loopback,
// or unix): one connection, the kernel's answers to each line until
// close_after lines, then closed
static std::thread line_kernel(int listener, int close_after)
{
	return std::thread([listener, close_after] {
		pollfd p = { listener, POLLIN, 0 };
		int c = poll(&p, 1, 30000) == 1 ? accept(listener, nullptr, nullptr) : -1;
		std::string line;
		char b;
		for (int n = 0; c >= 0 && n < close_after && read(c, &b, 1) == 1;) {
			if (b != '\r') {
				line += b;
				continue;
			}
			std::string said = answer_to(line);
			if (send(c, said.data(), said.size(), MSG_NOSIGNAL) != (ssize_t)said.size())
				break;
			line.clear();
			n++;
		}
		close(c);
	});
}

// a unix socket's server at path, as QEMU's -serial unix:PATH,server=on
// makes one; the socket goes with it
struct unix_server {
	std::string path;
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

	explicit unix_server(std::string at) : path(std::move(at))
	{
		sockaddr_un a = {};
		a.sun_family = AF_UNIX;
		snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
		EXPECT_TRUE(bind(fd, (sockaddr *)&a, sizeof a) == 0 && listen(fd, 1) == 0) << strerror(errno);
	}
	~unix_server()
	{
		close(fd);
		unlink(path.c_str());
	}
};

// a line on a unix socket whose server goes and comes back at the same
// path, as a QEMU started again: the console takes it back, looking for it
// between its keys, and Ctrl-A x quits while it is away
TEST_F(VtconReplug, UnixSocketLineIsTakenBackAndQuitKeyWorksWhileAway)
{
	const std::string sock = (dir / "serial.sock").string();
	pty_run p;
	{
		unix_server first(sock);
		std::thread kernel = line_kernel(first.fd, 1);
		ASSERT_TRUE(pty_start(p, { "--attach", "unix:" + sock }, dir, false));
		kernel.join();
	}
	ASSERT_TRUE(pty_read_until(p, "waiting for it to come back", 0)) << p.seen;
	size_t away = p.seen.size();
	{
		unix_server second(sock);
		std::thread kernel = line_kernel(second.fd, 2);
		EXPECT_TRUE(pty_read_until(p, "vtcon: unix:" + sock + " is back", away)) << p.seen.substr(away);
		EXPECT_TRUE(pty_read_until(p, PROMPT, away)) << p.seen.substr(away);
		EXPECT_TRUE(type(p, "about\r"));
		EXPECT_TRUE(pty_read_until(p, "said about", away)) << p.seen.substr(away);
		kernel.join();
	}
	// gone again after its answer
	away = p.seen.find("said about", away);
	ASSERT_NE(away, std::string::npos) << p.seen;
	ASSERT_TRUE(pty_read_until(p, "waiting for it to come back", away)) << p.seen.substr(away);
	ASSERT_TRUE(type(p, "\x01x"));
	EXPECT_EQ(ended(p), 0) << p.seen;
}

TEST_F(VtconReplug, TcpLineCarriesASessionAndItsClosingIsTold)
{
	struct tcp_case {
		const char *what;
		int close_after;   // lines answered before the server closes
		int status;
		const char *says;
	};
	const tcp_case cases[] = {
		{ "a whole session", 3, 0, "said about" },
		{ "the server closing", 1, 1, "went away (after 'about')" },
	};
	for (const tcp_case &k : cases) {
		SCOPED_TRACE(k.what);
		listening_port l;
		std::thread server = line_kernel(l.fd, k.close_after);
		std::string at = "tcp:127.0.0.1:" + std::to_string(l.port);
		vtcon_run r = run_vtcon({ "--attach", at, "--cmd", "about", "--timeout", "10" }, dir);
		server.join();
		EXPECT_EQ(r.status, k.status) << r.err;
		EXPECT_NE((r.out + r.err).find(k.says), std::string::npos) << r.out << r.err;
	}
}

TEST_F(VtconReplug, BadTcpAddressesAreToldWithTheirCause)
{
	struct address_case {
		std::string attach;
		int status;
		const char *says;
	};
	const address_case cases[] = {
		{ "tcp:localhost", 2, "tcp:HOST:PORT" },
		{ "tcp:localhost:99999", 2, "tcp:HOST:PORT" },
		{ "tcp:127.0.0.1:" + std::to_string(free_port()), 1, "nothing listens there" },
		{ "tcp:no-such-host.invalid:5000", 1, "host no-such-host.invalid unknown" },
	};
	for (const address_case &k : cases) {
		SCOPED_TRACE(k.attach);
		vtcon_run r = run_vtcon({ "--attach", k.attach, "--cmd", "about" }, dir);
		EXPECT_EQ(r.status, k.status) << r.err;
		EXPECT_NE(r.err.find(k.says), std::string::npos) << r.err;
	}
}
