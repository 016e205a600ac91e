// the host library against the real image: symbols, QEMU's life cycle,
// serial time-outs, QMP registers and memory
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <thread>

#include "host/console.h"
#include "host/elf_symbols.h"
#include "host/fault.h"
#include "host/ppm_stream.h"
#include "host/qemu.h"
#include "host/qemu_fault_watch.h"
#include "tests/common/files.h"
#include "tests/common/line_waits.h"
#include "tests/target/plant_fault.h"

static const std::string PROMPT(CONSOLE_PROMPT);

static std::unique_ptr<qemu_machine> boot(qemu_config c)
{
	c.kernel = VT_KERNEL_ELF;
	std::string err;
	auto m = boot_to_prompt(c, &err);
	EXPECT_TRUE(m) << err;
	return m;
}

static long long ms_since(std::chrono::steady_clock::time_point t)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

TEST(HostElf, SymbolsAgreeWithLlvmNm)
{
	elf_image img;
	std::string err;
	ASSERT_TRUE(elf_load(img, VT_KERNEL_ELF, &err)) << err;
	EXPECT_EQ(img.machine, 183);
	EXPECT_EQ(elf_symbol_address(img, "_start"), img.entry);
	EXPECT_FALSE(elf_symbol_address(img, "no_such_symbol"));

	FILE *nm = popen("llvm-nm --defined-only " VT_KERNEL_ELF, "r");
	ASSERT_TRUE(nm);
	char line[512];
	int checked = 0;
	while (fgets(line, sizeof line, nm)) {
		unsigned long long addr;
		char type, name[400];
		if (sscanf(line, "%llx %c %399s", &addr, &type, name) != 3)
			continue;
		EXPECT_EQ(elf_symbol_address(img, name), addr) << name;
		checked++;
	}
	pclose(nm);
	EXPECT_GT(checked, 0);
}

TEST(HostElf, OneLoadSegmentHoldsTheEntry)
{
	elf_image img;
	ASSERT_TRUE(elf_load(img, VT_KERNEL_ELF));
	int loads = 0;
	for (const elf_segment &s : img.segments) {
		if (s.type != 1)
			continue;
		loads++;
		EXPECT_EQ(s.vaddr, img.entry);
		EXPECT_EQ(s.paddr, img.entry);
		EXPECT_LE(s.filesz, s.memsz);
	}
	EXPECT_EQ(loads, 1);
}

TEST(HostElf, NonElfFileIsRefused)
{
	elf_image img;
	std::string err;
	EXPECT_FALSE(elf_load(img, "/proc/self/cmdline", &err));
	EXPECT_FALSE(err.empty());
	EXPECT_FALSE(elf_load(img, "/no/such/file", &err));
}

TEST(HostQemu, StartFailureIsReportedAtOnceWithTheReason)
{
	const struct {
		std::string kernel;
		std::vector<std::string> extra;
		std::string reason;
	} cases[] = {
		{ "/no/such/kernel.elf", {}, "/no/such/kernel.elf" },
		{ VT_KERNEL_ELF, { "-no-such-option" }, "-no-such-option" },
	};
	for (const auto &k : cases) {
		qemu_config c;
		c.kernel = k.kernel;
		c.extra = k.extra;
		std::string err;
		auto t0 = std::chrono::steady_clock::now();
		EXPECT_FALSE(qemu_start(c, &err));
		EXPECT_LT(ms_since(t0), c.connect_timeout_ms);
		EXPECT_NE(err.find(k.reason), std::string::npos) << err;
	}
}

TEST(HostQemu, MachineThatDiesAfterConnectingClosesTheLine)
{
	qemu_config c;
	c.kernel = VT_KERNEL_ELF;
	c.extra = { "-device", "loader,file=/no/such/blob,addr=0x40000000" };
	std::string err;
	auto m = qemu_start(c, &err);
	ASSERT_TRUE(m) << err;
	EXPECT_EQ(serial_read_until(m->serial, PROMPT, 3000).status, SERIAL_CLOSED);
	EXPECT_NE(qemu_wait_exit(*m, 3000), -1);
	EXPECT_NE(qemu_stderr(*m).find("/no/such/blob"), std::string::npos) << qemu_stderr(*m);
}

TEST(HostQemu, PrivateDirectoryHoldsExtraFilesAndGoesWithTheMachine)
{
	qemu_config c;
	c.extra = { "-d", "guest_errors", "-D", "{dir}/qemu.log" };
	std::string dir, log;
	{
		auto m = boot(c);
		ASSERT_TRUE(m);
		dir = m->dir;
		log = qemu_file(*m, "qemu.log");
		EXPECT_TRUE(std::filesystem::exists(log));
	}
	EXPECT_FALSE(std::filesystem::exists(dir));
}

// the exception log watched: nothing while the kernel answers, then the
// first fault, told at once, and kept while the core goes on faulting at
// the vectors it lacks, QEMU logging megabytes a second that never reach
// the disk
TEST(HostQemu, FaultWatchKeepsTheFirstFaultAndNoLogOnDisk)
{
	qemu_config c;
	c.kernel = qemu_board_image(*qemu_board_named("virt"), VT_IMAGES_DIR, "kernel_plant.elf");
	c.watch_faults = true;
	std::string err;
	auto m = boot_to_prompt(c, &err);
	ASSERT_TRUE(m) << err;
	pollfd told = { qemu_fault_fd(*m), POLLIN, 0 };
	ASSERT_TRUE(serial_send(m->serial, "about\r"));
	ASSERT_TRUE(read_to_prompt(m->serial).ok());
	EXPECT_EQ(poll(&told, 1, 0), 0);
	EXPECT_FALSE(qemu_fault(*m));

	ASSERT_TRUE(serial_send(m->serial, std::string(1, PLANT_UNDEFINED_INSTRUCTION)));
	ASSERT_EQ(poll(&told, 1, BOOT_MS), 1) << "no fault told";
	std::optional<fault_exception> first = qemu_fault(*m);
	ASSERT_TRUE(first);
	auto img = fault_image_open(c.kernel, &err);
	ASSERT_TRUE(img) << err;
	EXPECT_EQ(fault_where(*img, first->elr).function, "plant_undefined_instruction");
	EXPECT_EQ(first->esr >> 26, 0u) << "not the class of an undefined instruction";

	const size_t logged = 4 << 20;
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOOT_MS);
	while (qemu_fault_log_bytes(*m) < logged && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	ASSERT_GE(qemu_fault_log_bytes(*m), logged) << "QEMU logged no exceptions after the fault";
	EXPECT_EQ(qemu_fault(*m)->elr, first->elr) << "the fault kept is not the first";
	for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(m->dir))
		if (e.is_regular_file())
			EXPECT_LT(e.file_size(), 4096u) << e.path();
}

TEST(HostSerial, ReadUntilTimesOutWithWhatArrived)
{
	auto m = boot({});
	ASSERT_TRUE(m);
	ASSERT_TRUE(serial_send(m->serial, "help\r"));
	// each read ends at its time-out with what came meanwhile, until the
	// whole reply has come, however slowly the machine sends it
	std::string got;
	for (int reads = 0; !got.ends_with(PROMPT) && reads < QUIET_MS / 300; reads++) {
		auto t0 = std::chrono::steady_clock::now();
		serial_read r = serial_read_until(m->serial, "no such text", 300);
		EXPECT_EQ(r.status, SERIAL_TIMEOUT);
		EXPECT_GE(ms_since(t0), 300);
		got += r.bytes;
	}
	EXPECT_TRUE(got.starts_with("help\r\ncommands:\r\n")) << got;
	EXPECT_TRUE(got.ends_with(PROMPT)) << got;
}

TEST(HostSerial, ReadsStopAtTheMarkerOrCountAndKeepTheRest)
{
	auto m = boot({});
	ASSERT_TRUE(m);
	ASSERT_TRUE(serial_send(m->serial, "about\rhelp\r"));
	serial_read a = serial_read_until(m->serial, PROMPT, 3000);
	ASSERT_TRUE(a.ok());
	EXPECT_TRUE(a.bytes.starts_with("about\r\nVantrope NG v0.1\r\n")) << a.bytes;
	serial_read b = serial_read_exact(m->serial, 6, 3000);
	ASSERT_TRUE(b.ok());
	EXPECT_EQ(b.bytes, "help\r\n");
	serial_read c = serial_read_until(m->serial, PROMPT, 3000);
	EXPECT_TRUE(c.ok());
	EXPECT_TRUE(c.bytes.starts_with("commands:\r\n")) << c.bytes;
	EXPECT_EQ(serial_read_idle(m->serial, 50, 500).bytes, "");
}

TEST(HostSerial, DeadLineIsReportedAsClosed)
{
	auto m = boot({});
	ASSERT_TRUE(m);
	qemu_kill(*m);
	auto t0 = std::chrono::steady_clock::now();
	EXPECT_EQ(serial_read_exact(m->serial, 1, 3000).status, SERIAL_CLOSED);
	EXPECT_LT(ms_since(t0), 3000) << "told at its time-out, not when the line closed";
	EXPECT_FALSE(serial_send(m->serial, "help\r", 1000));
}

class HostQmp : public testing::Test {
protected:
	std::unique_ptr<qemu_machine> m;
	elf_image img;
	void SetUp() override
	{
		ASSERT_TRUE(elf_load(img, VT_KERNEL_ELF));
		qemu_config c;
		c.qmp = true;
		c.smp = 2;
		m = boot(c);
		ASSERT_TRUE(m);
	}
};

TEST_F(HostQmp, RegistersOfTheShellWaitingForInput)
{
	ASSERT_TRUE(qmp_stop(m->qmp));
	EXPECT_EQ(qmp_cpu_count(m->qmp), 2);
	auto r = qmp_registers(m->qmp, 0);
	ASSERT_TRUE(r);
	EXPECT_EQ(r->current_el, 1);
	EXPECT_TRUE(r->sp_elx);
	EXPECT_GE(r->pc, img.entry);
	EXPECT_LT(r->pc, *elf_symbol_address(img, "_bss_start"));
	EXPECT_GT(r->sp, *elf_symbol_address(img, "_stack_bottom"));
	EXPECT_LE(r->sp, *elf_symbol_address(img, "_stack_top"));
	EXPECT_TRUE(qmp_registers(m->qmp, 1));
	EXPECT_FALSE(qmp_registers(m->qmp, 7));
	ASSERT_TRUE(qmp_cont(m->qmp));
	ASSERT_TRUE(serial_send(m->serial, "\r"));
	EXPECT_EQ(serial_read_exact(m->serial, 12, 3000).bytes, "\r\n" + PROMPT);
}

TEST_F(HostQmp, PhysicalMemoryHoldsTheImageAndTheCrewCount)
{
	const elf_segment &seg = img.segments.at(0);
	auto code = qmp_read_phys(m->qmp, seg.paddr, 256);
	ASSERT_TRUE(code);
	EXPECT_EQ(*code, read_file(VT_KERNEL_ELF).substr(seg.offset, 256));
	EXPECT_EQ(qmp_read_le(m->qmp, *elf_symbol_address(img, "vt_nagents"), 4), 10u);
	EXPECT_EQ(qmp_read_le(m->qmp, *elf_symbol_address(img, "vt_agents"), 4), 101u);
}

TEST_F(HostQmp, ErrorsComeBackAsFailedReplies)
{
	qmp_reply r = qmp_execute(m->qmp, "no-such-command");
	EXPECT_FALSE(r.ok);
	EXPECT_NE(r.error.find("no-such-command"), std::string::npos) << r.json;
	EXPECT_TRUE(qmp_execute(m->qmp, "query-status").ok);
}

TEST_F(HostQmp, QuitEndsQemu)
{
	ASSERT_TRUE(qmp_quit(m->qmp));
	int status = qemu_wait_exit(*m, 3000);
	ASSERT_TRUE(WIFEXITED(status)) << status;
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HostPpm, ParserTakesAWholeFrameOffTheLine)
{
	auto m = boot({});
	ASSERT_TRUE(m);
	ASSERT_TRUE(serial_send(m->serial, "gpu ppm\r"));
	ppm_stream p;
	std::vector<ppm_event> events;
	std::string text;
	int frames = 0;
	auto t0 = std::chrono::steady_clock::now();
	while (!(frames == 1 && text.ends_with(PROMPT))) {
		serial_read r = serial_read_some(m->serial, QUIET_MS);
		ASSERT_TRUE(r.ok()) << "after " << text.size() << " bytes of text";
		ppm_stream_feed(p, r.bytes, events);
		for (ppm_event &e : events) {
			if (e.kind == PPM_TEXT)
				text += e.bytes;
			if (e.kind == PPM_FRAME) {
				frames++;
				EXPECT_EQ(e.header, std::string(CONSOLE_FRAME_HEADER));
				EXPECT_EQ(e.bytes.size(), 480000u);
			}
		}
		events.clear();
	}
	EXPECT_EQ(text, "gpu ppm\r\ngpu: dumping PPM frame...\r\n" + PROMPT);
	RecordProperty("frame_ms", std::to_string(ms_since(t0)));
}
