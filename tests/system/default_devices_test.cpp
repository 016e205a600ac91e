// QEMU as a user gets it, from vtcon and from make debug, holds no device
// but those the kernel uses: a default one (the virt board's network card)
// wants an option ROM that a plain QEMU install lacks, and QEMU would not
// start. each launcher gets a QMP socket of the test's and runs on a pipe
// that the test holds open while it looks at the PCI bus.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "host/qmp.h"
#include "listening_port.h"
#include "tests/common/files.h"
#include "tests/common/line_waits.h"

namespace fs = std::filesystem;

static std::string replaced(std::string s, const std::string &what, const std::string &with)
{
	for (size_t at; (at = s.find(what)) != std::string::npos;)
		s.replace(at, what.size(), with);
	return s;
}

// the PCI functions on every bus, as "vendor:device class"
static std::vector<std::string> pci_functions(qmp_client &q)
{
	std::vector<std::string> found;
	qmp_reply r = qmp_execute(q, "query-pci");
	EXPECT_TRUE(r.ok) << r.error;
	if (!r.ok)
		return found;
	for (const nlohmann::json &bus : r.value.at("return"))
		for (const nlohmann::json &d : bus.at("devices")) {
			char line[64];
			snprintf(line, sizeof line, "%04x:%04x class %04x", d.at("id").at("vendor").get<unsigned>(),
				 d.at("id").at("device").get<unsigned>(), d.at("class_info").at("class").get<unsigned>());
			found.push_back(line);
		}
	return found;
}

struct launcher {
	const char *name;
	// a shell command line; {dir} is the test's own directory, where the
	// QMP socket is {dir}/qmp, and {port} a free port
	std::string command;
};

static const std::string QMP_ARG = "unix:{dir}/qmp,server=on,wait=off";

static const launcher LAUNCHERS[] = {
	{ "vtcon", std::string(VTCON_EXE) + " --kernel " VT_KERNEL_ELF " --qemu-arg -qmp --qemu-arg " + QMP_ARG },
	// a gdb that waits for the end of its input stands in for the real one
	{ "make_debug", "env -u TMUX VTCON=" VTCON_EXE " GDB={dir}/gdb GDB_PORT={port} QEMU_ARGS='-qmp " + QMP_ARG +
				"' " VT_SOURCE_DIR "/scripts/debug " VT_KERNEL_ELF },
};

class default_devices : public testing::TestWithParam<launcher> {};

void PrintTo(const launcher &l, std::ostream *os)
{
	*os << l.name;
}

TEST_P(default_devices, leave_the_pci_bus_to_the_host_bridge)
{
	temp_dir tmp("vt-devices");
	const fs::path &dir = tmp.path;
	{
		std::ofstream gdb(dir / "gdb");
		gdb << "#!/bin/sh\ncat >/dev/null\n";
	}
	fs::permissions(dir / "gdb", fs::perms::owner_all);
	const std::string out = (dir / "out").string();
	std::string cmd =
		replaced(replaced(GetParam().command, "{dir}", dir.string()), "{port}", std::to_string(free_port())) +
		" >" + out + " 2>&1";
	FILE *held = popen(cmd.c_str(), "w");
	ASSERT_TRUE(held);

	qmp_client q;
	std::string error;
	if (qmp_connect(q, (dir / "qmp").string(), BOOT_MS, &error)) {
		std::vector<std::string> host_bridge_only = { "1b36:0008 class 0600" };
		EXPECT_EQ(pci_functions(q), host_bridge_only);
	} else {
		ADD_FAILURE() << "no QMP: " << error;
	}
	int status = pclose(held);
	const std::string said = read_file(out);
	EXPECT_EQ(status, 0) << said;
	EXPECT_EQ(said.find("romfile"), std::string::npos) << said;

	// make debug names its console socket, and takes it away when gdb ends
	std::smatch sock;
	if (std::regex_search(said, sock, std::regex("--attach unix:(\\S+)")))
		EXPECT_FALSE(fs::exists(sock[1].str())) << sock[1];
}

INSTANTIATE_TEST_SUITE_P(launchers, default_devices, testing::ValuesIn(LAUNCHERS),
			 [](const testing::TestParamInfo<launcher> &i) { return std::string(i.param.name); });
