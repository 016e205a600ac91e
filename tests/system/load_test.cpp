// the serial loader under QEMU, as the firmware boots it (loader8.img on
// core 0 at EL2), on each QEMU model that runs the board's image (the Pi
// 3's on the 512 MiB Pi 3 A+ too), with vtcon loading the kernel through
// a relay on the line that the test controls: the session afterwards is
// the kernel's own when booted directly, byte for byte, for the ELF and
// the raw image; the board up long before the host; a byte flipped and
// bytes dropped on the way (caught, sent again); images and lines the
// loader must not take; the RAM it takes images into. a model this
// machine's QEMU lacks is skipped, with why
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "board_models.h"
#include "host/elf_symbols.h"
#include "host/loader_link.h"
#include "host/qemu.h"
#include "robust_boot.h"
#include "run_vtcon.h"
#include "tests/common/files.h"
#include "tests/common/line_waits.h"
#include "tests/common/socket_relay.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> SESSION = { "help", "about", "agents", "gpu info", "gpu cube 30", "frobnicate" };

std::string image(const std::string &board, const char *file)
{
	return qemu_board_image(*qemu_board_named(board), VT_IMAGES_DIR, file);
}

std::vector<std::string> with_session(std::vector<std::string> args)
{
	for (const std::string &line : SESSION)
		args.insert(args.end(), { "--cmd", line });
	return args;
}

// the loader's GO dropped, or held back hold_ms with all that follows it
struct go_changed {
	explicit go_changed(int hold) : hold_ms(hold) {}
	int hold_ms;         // -1 drops it
	std::string carry;   // what may be the start of GO
	bool done = false;
	std::string held;
	std::chrono::steady_clock::time_point release;

	std::string operator()(const std::string &chunk)
	{
		static const std::string go = "GO\r\n";
		if (done) {
			held += chunk;
			if (held.empty() || std::chrono::steady_clock::now() < release)
				return "";
			return std::exchange(held, "");
		}
		std::string s = std::exchange(carry, "") + chunk;
		size_t at = s.find(go);
		if (at == std::string::npos) {
			// a line end ends anything that could be the start of GO
			size_t keep = s.size() - std::min(s.size(), s.find_last_of('\n') + 1);
			carry = keep < go.size() ? s.substr(s.size() - keep) : "";
			return s.substr(0, s.size() - carry.size());
		}
		done = true;
		release = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(hold_ms, 0));
		held = hold_ms < 0 ? s.substr(at + go.size()) : s.substr(at);
		return s.substr(0, at) + (*this)("");
	}
};

// the first transfer's image in the host's bytes: it begins after the
// first request. the part of a chunk (its first byte the stream's byte
// `before`) that holds the image's bytes [lo, hi), as offsets in the chunk
struct first_image {
	std::string seen;
	size_t at = std::string::npos;

	std::pair<size_t, size_t> part(const std::string &chunk, size_t before, size_t lo, size_t hi)
	{
		seen += chunk;
		if (at == std::string::npos && seen.find(LOADER_REQUEST_WORD) != std::string::npos)
			at = seen.find(LOADER_REQUEST_WORD) + LOADER_REQUEST_BYTES;
		if (at == std::string::npos)
			return { 0, 0 };
		size_t from = std::max(before, at + lo), to = std::min(before + chunk.size(), at + hi);
		return from < to ? std::pair{ from - before, to - before } : std::pair<size_t, size_t>{ 0, 0 };
	}
};

// a board with a serial loader on a QEMU model that runs its image
struct load_machine {
	const char *board, *model;
};

// each board with a serial loader on each of its models
std::vector<load_machine> load_machines()
{
	std::vector<load_machine> machines;
	for (const qemu_board &b : qemu_board_table())
		if (b.raw_at != 0)
			for (const qemu_model &m : b.models)
				machines.push_back({ b.name, m.name });
	return machines;
}

void PrintTo(const load_machine &l, std::ostream *os)
{
	*os << l.board << " on " << l.model;
}

class load : public testing::TestWithParam<load_machine> {
protected:
	temp_dir tmp{ "vt-load" };
	fs::path dir = tmp.path;
	const std::string board = GetParam().board, model = GetParam().model;

	void SetUp() override
	{
		std::string why;
		if (!qemu_has_board(*qemu_board_named(board), &why, model))
			GTEST_SKIP() << why;
	}

	// the model booting an image, QMP open
	qemu_config booting(const std::string &kernel) const
	{
		qemu_config c;
		c.board = board;
		c.machine = model;
		c.kernel = kernel;
		c.qmp = true;
		return c;
	}

	// the board booting its loader as its firmware does, the line wait=off
	// when the host comes later
	std::unique_ptr<qemu_machine> boot_loader(std::vector<std::string> extra = {})
	{
		qemu_config c = booting(image(board, "loader8.img"));
		c.extra = std::move(extra);
		std::string error;
		auto m = qemu_start(c, &error);
		EXPECT_TRUE(m) << error;
		return m;
	}

	// vtcon loading image through the relay, then the session
	vtcon_run load_through(serial_session &line, const std::string &what, tamper_fn tamper, answer_fn answer = as_said)
	{
		relay r(dir, line, std::move(tamper), std::move(answer));
		return run_vtcon(with_session({ "--board", board, "--attach", "unix:" + r.path, "--load", what,
						"--timeout", std::to_string(LOAD_QUIET_S) }),
				 dir);
	}

	// the kernel as vtcon shows it booted directly, on the same model
	std::string direct_session()
	{
		vtcon_run r = run_vtcon(
			with_session({ "--board", board, "--machine", model, "--kernel", image(board, "kernel.elf") }),
			dir);
		EXPECT_EQ(r.status, 0) << r.err;
		return r.out;
	}
};

TEST_P(load, session_after_the_load_is_the_direct_boots_for_the_elf_and_the_raw_image)
{
	const std::string want = direct_session();
	ASSERT_NE(want.find("Bare-metal ARM64. Agents + GPU + GUI."), std::string::npos) << want;
	for (const char *file : { "kernel.elf", "kernel8.img" }) {
		SCOPED_TRACE(file);
		auto m = boot_loader();
		ASSERT_TRUE(m);
		vtcon_run r = load_through(m->serial, image(board, file), untouched);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, want);
		EXPECT_NE(r.err.find("100%"), std::string::npos) << "no progress shown:\n" << r.err;
	}
}

// the kernel's own start holds after a load: core 0 polls for input at
// EL1, and .bss is clear but for what the start-up wrote
TEST_P(load, kernel_starts_as_when_booted_directly)
{
	hostile_layout l;
	std::string error;
	ASSERT_TRUE(hostile_load_layout(l, image(board, "kernel.elf"), &error)) << error;
	auto m = boot_loader();
	ASSERT_TRUE(m);
	relay r(dir, m->serial, untouched);
	vtcon_run v = run_vtcon({ "--board", board, "--attach", "unix:" + r.path, "--load", image(board, "kernel.elf"),
				  "--cmd", "about" },
				dir);
	ASSERT_EQ(v.status, 0) << v.err;
	// the prompt's last byte leaves core 0 returning through uart_puts,
	// sooner than a boot takes
	std::optional<qmp_cpu_registers> regs;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOOT_MS);
	for (;;) {
		ASSERT_TRUE(qmp_stop(m->qmp));
		regs = qmp_registers(m->qmp, 0);
		ASSERT_TRUE(regs);
		if ((regs->pc >= l.getc && regs->pc < l.getc_end) || std::chrono::steady_clock::now() > deadline)
			break;
		ASSERT_TRUE(qmp_cont(m->qmp));
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	EXPECT_EQ(regs->current_el, 1);
	EXPECT_TRUE(regs->pc >= l.getc && regs->pc < l.getc_end) << "core 0 at " << qemu_hex(regs->pc);
	hostile_expect_bss_cleared(*m, l);
}

// what goes wrong on the way is caught and sent again
TEST_P(load, damaged_or_broken_transfers_are_sent_again)
{
	const std::string want = direct_session();
	struct {
		const char *what;
		std::function<std::string(first_image &, std::string, size_t)> tamper;
		const char *told;
	} cases[] = {
		{ "a byte flipped",
		  [](first_image &f, std::string c, size_t before) {
			  auto [from, to] = f.part(c, before, 1000, 1001);
			  for (size_t i = from; i < to; i++)
				  c[i] ^= 0x10;
			  return c;
		  },
		  "NO crc" },
		{ "a thousand bytes dropped",
		  [](first_image &f, std::string c, size_t before) {
			  auto [from, to] = f.part(c, before, 1000, 2000);
			  return c.erase(from, to - from);
		  },
		  "NO timeout after" },
	};
	for (auto &k : cases) {
		SCOPED_TRACE(k.what);
		auto m = boot_loader();
		ASSERT_TRUE(m);
		first_image f;
		vtcon_run r = load_through(m->serial, image(board, "kernel.elf"), [&](std::string c, size_t before) {
			return k.tamper(f, std::move(c), before);
		});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_NE(r.err.find("transfer 1 of 3 failed"), std::string::npos) << r.err;
		EXPECT_NE(r.err.find(k.told), std::string::npos) << r.err;
		EXPECT_EQ(r.out, want);
	}
}

// a kernel that started is a load that worked, whether the loader's GO
// comes late or not at all: the session is the kernel's, and nothing was
// sent to it that the direct boot's was not
TEST_P(load, late_or_lost_go_ends_in_the_kernels_session)
{
	const std::string want = direct_session();
	const struct {
		const char *what;
		int hold_ms;
		const char *told;   // on stderr
	} cases[] = {
		{ "GO held back 4 s", 4000, "" },
		{ "GO lost", -1, "the loader's GO was not seen, but the kernel is running" },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		auto m = boot_loader();
		ASSERT_TRUE(m);
		vtcon_run r = load_through(m->serial, image(board, "kernel.elf"), untouched, go_changed(k.hold_ms));
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, want);
		EXPECT_NE(r.err.find(k.told), std::string::npos) << r.err;
		EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;
	}
}

// core 0 spinning at the image's entry, as an image that is only "b ."
// leaves it, sooner than a boot takes; its registers, once it is there
std::optional<qmp_cpu_registers> spinning_at(qemu_machine &m, uint64_t entry)
{
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOOT_MS);
	std::optional<qmp_cpu_registers> r;
	do {
		r = qmp_registers(m.qmp, 0);
		if (r && r->pc == entry)
			return r;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	} while (std::chrono::steady_clock::now() < deadline);
	return r;
}

// the loader enters the image as the firmware would have: the same x0 to
// x3 (x0 the device tree's place), at the same level
TEST_P(load, enters_the_image_with_the_firmwares_registers_at_its_level)
{
	const uint64_t at = qemu_board_named(board)->raw_at;
	const std::string spin("\x00\x00\x00\x14", 4);   // b .
	const fs::path raw = dir / "spin.img";
	std::ofstream(raw, std::ios::binary) << spin;

	std::string error;
	auto direct = qemu_start(booting(raw.string()), &error);
	ASSERT_TRUE(direct) << error;
	auto want = spinning_at(*direct, at);
	ASSERT_TRUE(want && want->pc == at) << "the firmware's way in";

	auto m = boot_loader();
	ASSERT_TRUE(m);
	ASSERT_TRUE(serial_read_until(m->serial, "\r\n", BOOT_MS).ok()) << "no announcement";
	ASSERT_TRUE(serial_send(m->serial, loader_request(at, spin, at) + spin));
	ASSERT_TRUE(serial_read_until_quiet(m->serial, "GO\r\n", QUIET_MS, ANSWER_MAX).ok());
	auto got = spinning_at(*m, at);
	ASSERT_TRUE(got && got->pc == at) << "not entered";
	EXPECT_EQ(got->current_el, want->current_el);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(got->x[i], want->x[i]) << "x" << i;
}

// the board reset (QMP system_reset) in the middle of each of the first
// `times` transfers, once 4 KiB of its image has passed the relay: what
// follows goes to the loader that starts again
struct reset_midway {
	reset_midway(qmp_client &q, int n) : qmp(q), times(n) {}
	qmp_client &qmp;
	int times;
	std::string sent;
	size_t reset_in = std::string::npos;   // the request of the transfer last reset in

	std::string operator()(std::string chunk, size_t)
	{
		sent += chunk;
		size_t request = sent.rfind(LOADER_REQUEST_WORD);
		if (times > 0 && request != std::string::npos && request != reset_in &&
		    sent.size() >= request + LOADER_REQUEST_BYTES + 4096) {
			qmp_reply r = qmp_execute(qmp, "system_reset");
			EXPECT_TRUE(r.ok) << r.error;
			reset_in = request;
			times--;
		}
		return chunk;
	}
};

// a board reset during the transfer (its power, an adapter's reset line):
// the loader that starts again announces itself, and the image goes again
// from its start, with its progress; a board reset in every transfer ends
// the load, saying so
TEST_P(load, board_reset_during_the_transfer_sends_the_image_again_from_the_start)
{
	const std::string want = direct_session();
	const struct {
		const char *what;
		int resets;
		int status;
		const char *told;
	} cases[] = {
		{ "reset once", 1, 0, " again from the start" },
		{ "reset in every transfer", 100, 1, "the board keeps resetting" },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		auto m = boot_loader();
		ASSERT_TRUE(m);
		vtcon_run r = load_through(m->serial, image(board, "kernel.elf"), reset_midway(m->qmp, k.resets));
		EXPECT_EQ(r.status, k.status) << r.err;
		size_t again = r.err.find("vtcon: the loader started again after");
		EXPECT_NE(again, std::string::npos) << r.err;
		EXPECT_NE(r.err.find(k.told), std::string::npos) << r.err;
		if (k.status == 0) {
			EXPECT_NE(r.err.find("100%", again), std::string::npos) << "no progress after the restart:\n"
										<< r.err;
			EXPECT_EQ(r.out, want);
		}
	}
}

// the board up and announcing long before the host comes: the host finds
// it all the same, past the announcements it missed the start of
TEST_P(load, board_up_long_before_the_host)
{
	auto m = boot_loader();
	ASSERT_TRUE(m);
	for (int i = 0; i < 2; i++)
		ASSERT_TRUE(serial_read_until(m->serial, "\r\n", BOOT_MS).ok()) << "announcement " << i;
	m->serial.pending.erase(0, 5);   // the host comes in the middle of one
	relay r(dir, m->serial, untouched);
	vtcon_run v = run_vtcon({ "--board", board, "--attach", "unix:" + r.path, "--load", image(board, "kernel.elf"),
				  "--cmd", "about" },
				dir);
	EXPECT_EQ(v.status, 0) << v.err;
	EXPECT_NE(v.out.find("Bare-metal ARM64"), std::string::npos) << v.out;
}

// the loader's hand-over turns the FIFOs off, and QEMU 10's PL011 may
// still take what waits on the line by the sixteen bytes of room the
// loader's FIFO had (until QEMU's main loop asks again, late on a busy
// machine): a whole line at once overflows the kernel's one-byte holding
// register, which keeps its last byte, and the kernel reads a line end in
// place of the command (board_up_long_before_the_host, once under Debian
// 13). the first byte typed comes alone, the rest of its line once the
// kernel echoed it
TEST_P(load, first_byte_typed_to_the_loaded_kernel_comes_alone)
{
	auto m = boot_loader();
	ASSERT_TRUE(m);
	std::vector<std::string> chunks;
	vtcon_run v;
	{
		relay r(dir, m->serial, [&chunks](std::string chunk, size_t) {
			chunks.push_back(chunk);
			return chunk;
		});
		v = run_vtcon({ "--board", board, "--attach", "unix:" + r.path, "--load", image(board, "kernel.elf"),
				"--cmd", "about" },
			      dir);
	}
	ASSERT_EQ(v.status, 0) << v.err;
	EXPECT_NE(v.out.find("Bare-metal ARM64"), std::string::npos) << v.out;
	// from the end: the rest of the line in as many chunks as it came,
	// and its first byte a chunk of its own before them
	const std::string rest = "bout\r";
	std::string after;
	size_t i = chunks.size();
	while (i > 0 && after.size() < rest.size())
		after = chunks[--i] + after;
	ASSERT_EQ(after, rest);
	ASSERT_GT(i, 0u);
	EXPECT_EQ(chunks[i - 1], "a");
}

// what vtcon refuses before a byte of the image is sent, and what it
// tells when no loader is on the line
TEST_P(load, wrong_images_and_lines_are_told_before_sending)
{
	const struct {
		const char *what;
		std::string kernel;   // what QEMU boots, -S: halted
		bool halted;
		std::string load;
		std::string told;
	} cases[] = {
		{ "an image for virt", "loader8.img", false, VT_IMAGES_DIR "/kernel.elf",
		  "is linked at 0x40080000, where the " + board + " board has no RAM" },
		{ "a kernel on the line", "kernel8.img", false, image(board, "kernel.elf"),
		  "a kernel, not the serial loader, answers on the line" },
		{ "nothing answering", "loader8.img", true, image(board, "kernel.elf"),
		  "no serial loader answered within 2 s" },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		qemu_config c = booting(image(board, k.kernel.c_str()));
		if (k.halted)
			c.extra = { "-S" };
		std::string error;
		auto m = qemu_start(c, &error);
		ASSERT_TRUE(m) << error;
		std::string sent;
		relay r(dir, m->serial, [&sent](std::string chunk, size_t) {
			sent += chunk;
			return chunk;
		});
		auto start = std::chrono::steady_clock::now();
		vtcon_run v = run_vtcon(
			{ "--board", board, "--attach", "unix:" + r.path, "--load", k.load, "--timeout", "2" }, dir);
		EXPECT_EQ(v.status, 1) << v.err;
		EXPECT_NE(v.err.find(k.told), std::string::npos) << v.err;
		EXPECT_EQ(sent.find(LOADER_REQUEST_WORD), std::string::npos) << "a request was sent";
		EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
	}
}

// the loader's own checks of a request, sent as a host would send it
// the loader's next announcement
loader_announcement announcement(qemu_machine &m)
{
	loader_announcement a;
	for (int lines = 0; lines < 5; lines++) {
		serial_read r = serial_read_until(m.serial, "\r\n", BOOT_MS);
		if (r.ok() && loader_parse_announcement(r.bytes.substr(0, r.bytes.size() - 2), &a))
			break;
	}
	return a;
}

// the address a symbol of the board's image has
uint64_t symbol_in(const std::string &board, const char *file, const char *name)
{
	elf_image elf;
	EXPECT_TRUE(elf_load(elf, image(board, file))) << file;
	auto at = elf_symbol_address(elf, name);
	EXPECT_TRUE(at) << name;
	return at.value_or(0);
}

// the RAM the machine has, as QEMU tells it
uint64_t machine_ram(qemu_machine &m)
{
	qmp_reply r = qmp_execute(m.qmp, "query-memory-size-summary");
	EXPECT_TRUE(r.ok) << r.error;
	return r.ok ? r.value.at("return").at("base-memory").get<uint64_t>() : 0;
}

// the loader lies low, where every Pi's ARM has RAM, above the kernel and
// its stack, and takes images below itself, or below where the ARM's RAM
// ends as the firmware reports it. QEMU's mailbox (the ARM memory tag in
// hw/misc/bcm2835_property.c) reports it as ending where the VideoCore's
// share begins, which hw/arm/bcm2835_peripherals.c puts at the top of
// the machine's RAM, or of its first GiB where it has more: on the Pi 3
// A+ at 448 of its 512 MiB, under QEMU's 64 MiB share
TEST_P(load, takes_images_below_itself_in_the_ram_the_firmware_reports)
{
	const uint64_t loader = symbol_in(board, "loader.elf", "_loader_start");
	EXPECT_LT(loader, 64u << 20);
	EXPECT_GE(loader, symbol_in(board, "kernel.elf", "_stack_top"));
	auto m = boot_loader();
	ASSERT_TRUE(m);
	qmp_reply type = qmp_execute(m->qmp, "qom-get", R"({"path": "/machine", "property": "type"})");
	EXPECT_EQ(type.ok ? type.value.at("return").get<std::string>() : type.error, model + "-machine");
	const uint64_t mib = 1u << 20, ram = machine_ram(*m);
	const uint64_t below_share = std::min<uint64_t>(ram, 1u << 30);
	// the VideoCore's share: QEMU's own (bcm2835_fb.c's), one that leaves
	// the ARM 24 MiB, and one of 496 MiB, which leaves a 512 MiB machine
	// 16 MiB and the larger ones more than the loader's place
	const struct {
		const char *what;
		uint64_t share;
		bool told;   // to QEMU; else its own
	} cases[] = {
		{ "QEMU's own share", 64 * mib, false },
		{ "the ARM's RAM ending below the loader", below_share - 24 * mib, true },
		{ "a share of 496 MiB", 496 * mib, true },
	};
	ASSERT_GT(ram, 496 * mib);
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		if (k.told)
			m = boot_loader({ "-global", "bcm2835-fb.vcram-size=" + qemu_hex(k.share) });
		ASSERT_TRUE(m);
		EXPECT_EQ(machine_ram(*m), ram);
		loader_announcement a = announcement(*m);
		EXPECT_EQ(a.board, board);
		EXPECT_EQ(a.ram_start, qemu_board_named(board)->raw_at);
		EXPECT_EQ(a.ram_end, std::min(loader, below_share - k.share)) << qemu_hex(a.ram_end);
	}
}

TEST_P(load, loader_refuses_requests_it_cannot_serve)
{
	auto m = boot_loader();
	ASSERT_TRUE(m);
	const uint64_t end = announcement(*m).ram_end;
	const std::string image(64, 'x');
	std::string damaged = loader_request(0x80000, image, 0x80000);
	damaged[6] ^= 1;
	// a length no RAM below the loader holds, its request's CRC made anew
	std::string too_long = loader_request(0x80000, image, 0x80000);
	for (int i = 0; i < 4; i++)
		too_long[12 + i] = (char)(0x40000000u >> 8 * i);
	uint32_t crc = (uint32_t)crc32(0, (const Bytef *)too_long.data(), 28);
	for (int i = 0; i < 4; i++)
		too_long[28 + i] = (char)(crc >> 8 * i);
	const struct {
		const char *what;
		std::string request;
		const char *answer;
	} cases[] = {
		{ "over the loader", loader_request(end - 32, image, end - 32), "NO over the loader" },
		{ "below the RAM", loader_request(0x1000, image, 0x1000), "NO outside the RAM" },
		{ "an entry outside", loader_request(0x80000, image, 0x90000), "NO entry outside the image" },
		{ "a damaged request", damaged, "NO request damaged" },
		{ "a GiB", too_long, "NO too long" },
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		ASSERT_TRUE(serial_send(m->serial, k.request));
		serial_read r = serial_read_until_quiet(m->serial, "NO ", QUIET_MS, ANSWER_MAX);
		ASSERT_TRUE(r.ok()) << r.bytes;
		serial_read reason = serial_read_until_quiet(m->serial, "\r\n", QUIET_MS, ANSWER_MAX);
		EXPECT_EQ("NO " + reason.bytes, std::string(k.answer) + "\r\n");
	}
}

}   // namespace

INSTANTIATE_TEST_SUITE_P(boards, load, testing::ValuesIn(load_machines()),
			 [](const testing::TestParamInfo<load_machine> &i) {
				 return board_on_model_name(i.param.board, i.param.model);
			 });
