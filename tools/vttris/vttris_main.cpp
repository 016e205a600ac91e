// vttris: the triangles of the kernel's last render, for make debug's gdb
// extension, which cannot link C++: it saves each record vttris
// --list-records names, its bytes as the target holds them, into a folder
// under the record's name, and vttris --records reads them from there
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/vttris/vttris.h"

static const char USAGE[] =
	"usage: vttris --records DIR [--json] [--overlay FILE.ppm]\n"
	"       vttris --list-records\n";

static int usage(const std::string &why)
{
	fprintf(stderr, "vttris: %s\n%s", why.c_str(), USAGE);
	return 2;
}

static int refuse(const std::string &why)
{
	fprintf(stderr, "vttris: %s\n", why.c_str());
	return 1;
}

// each record from its file in dir, which must hold exactly the host's record
static std::optional<std::string> load(const std::string &dir, vttris_target *t)
{
	for (const vttris_record &r : VTTRIS_RECORDS) {
		std::string path = dir + "/" + r.name;
		std::ifstream in(path, std::ios::binary);
		std::string bytes{ std::istreambuf_iterator<char>(in), {} };
		if (!in.good() && !in.eof())
			return "cannot read " + path;
		if (bytes.size() != r.size)
			return std::string(r.name) + " holds " + std::to_string(bytes.size()) +
			       " bytes in the image, the renderer's " + std::to_string(r.size) +
			       ": the image is not of these sources";
		memcpy((char *)t + r.at, bytes.data(), r.size);
	}
	return std::nullopt;
}

int main(int argc, char **argv)
{
	std::string dir, overlay;
	bool json = false;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--list-records" && argc == 2) {
			for (const vttris_record &r : VTTRIS_RECORDS)
				printf("%s\n", r.name);
			return 0;
		}
		if (a == "--json")
			json = true;
		else if ((a == "--records" || a == "--overlay") && i + 1 < argc)
			(a == "--records" ? dir : overlay) = argv[++i];
		else
			return usage(a.starts_with("--") ? "bad use of " + a : "unknown argument " + a);
	}
	if (dir.empty())
		return usage("--records DIR is wanted");
	static vttris_target target;
	vttris_table table;
	std::optional<std::string> error = load(dir, &target);
	if (!error)
		error = vttris_render(target, &table);
	if (error)
		return refuse(*error);
	if (!overlay.empty()) {
		std::ofstream out(overlay, std::ios::binary);
		out << vttris_overlay(table, target.gpu_color);
		if (!out.flush())
			return refuse("cannot write " + overlay);
	}
	fputs((json ? vttris_json(table) : vttris_text(table)).c_str(), stdout);
	return 0;
}
