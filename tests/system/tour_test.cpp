// the tour (docs/tour.md) kept true: its pictures and excerpts made again
// by scripts/tour, gdb over the real image, into a folder of the test's
// own, and held against those the tour shows (pictures by size and
// pixels, not by the bytes of the file, which another zlib or libpng lays
// out otherwise); and every file and function it names there
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "tests/common/files.h"
#include "tests/common/run_program.h"
#include "tests/common/steps.h"
#include "vtcon_readback.h"

namespace fs = std::filesystem;

// the files in dir whose names end in ext, by name
static std::set<std::string> named(const fs::path &dir, const std::string &ext)
{
	std::set<std::string> names;
	for (const fs::directory_entry &e : fs::directory_iterator(dir))
		if (e.path().extension() == ext)
			names.insert(e.path().filename().string());
	return names;
}

// "" when a and b hold the same image, else how they differ
static std::string image_difference(const vtcon_image &a, const vtcon_image &b)
{
	if (a.width != b.width || a.height != b.height)
		return std::to_string(a.width) + "x" + std::to_string(a.height) + " against " +
		       std::to_string(b.width) + "x" + std::to_string(b.height);
	size_t differ = 0, first = 0;
	for (size_t i = 0; i < a.rgb.size(); i += 3)
		if (a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2])
			if (differ++ == 0)
				first = i / 3;
	if (differ == 0)
		return "";
	return std::to_string(differ) + " pixels differ, the first at (" + std::to_string(first % a.width) + ", " +
	       std::to_string(first / a.width) + ")";
}

TEST(Tour, PicturesAndExcerptsAreTheKernelsOwn)
{
	temp_dir tmp{ "vt-tour" };
	fs::path made = tmp.path / "tour";
	const fs::path shown = VT_SOURCE_DIR "/docs/tour";
	setenv("VTCON", VTCON_EXE, 1);
	test_step("scripts/tour " VT_KERNEL_ELF " " + made.string());
	program_run run = run_program(VT_SOURCE_DIR "/scripts/tour", { VT_KERNEL_ELF, made.string() }, tmp.path);
	ASSERT_EQ(run.status, 0) << run.out << run.err;

	// the same pictures, each the same pixels
	std::set<std::string> pictures = named(made, ".png");
	ASSERT_FALSE(pictures.empty()) << run.out;
	EXPECT_EQ(pictures, named(shown, ".png")) << "make tour writes the pictures the tour shows";
	std::map<std::string, vtcon_image> images;
	for (const std::string &name : pictures) {
		vtcon_image now, then;
		ASSERT_TRUE(vtcon_test_read_png((made / name).string(), &now)) << name << "\n" << run.out;
		if (!vtcon_test_read_png((shown / name).string(), &then)) {
			ADD_FAILURE() << shown / name << " is not there or not a picture: make tour";
			continue;
		}
		std::string difference = image_difference(now, then);
		EXPECT_EQ(difference, "") << name << " is not what the tour shows: make tour";
		images[name] = now;
	}
	// each stop shows a step of its own: a stop in the wrong place would
	// show another's picture
	for (auto a = images.begin(); a != images.end(); ++a)
		for (auto b = std::next(a); b != images.end(); ++b)
			EXPECT_NE(image_difference(a->second, b->second), "")
				<< a->first << " and " << b->first << " alike";

	// each excerpt as the run printed it, in the tour
	std::string tour = read_file(VT_SOURCE_DIR "/docs/tour.md");
	std::set<std::string> excerpts = named(made, ".txt");
	EXPECT_FALSE(excerpts.empty()) << run.out;
	for (const std::string &name : excerpts) {
		std::string text = read_file(made / name);
		ASSERT_FALSE(text.empty()) << name;
		EXPECT_TRUE(tour.find("\n" + text) != std::string::npos)
			<< name << " is not in docs/tour.md as this run printed it: make tour\n"
			<< text;
	}
}

// a line of a source that opens the definition of the function name: at
// the line's start, neither a comment nor a declaration, or a label
static bool defines(const std::string &line, const std::string &name)
{
	if (line.rfind(name + ":", 0) == 0)
		return true;
	return !line.empty() && !isspace((unsigned char)line[0]) && line[0] != '/' && line[0] != '#' &&
	       std::regex_search(line, std::regex("\\b" + name + "\\(")) && line.back() != ';';
}

// `dir/file.ext` and `function()`, as the tour quotes them: each file is
// in the tree, each function defined in one of those files, so that a
// rename the tour has not followed fails here
TEST(Tour, NamesFilesAndFunctionsThereAre)
{
	const fs::path root = VT_SOURCE_DIR;
	std::string tour = read_file(root / "docs/tour.md");
	const std::regex quoted("`([^`\n]+)`"), file("[A-Za-z0-9_./-]+/[A-Za-z0-9_.-]+\\.[A-Za-z]+"),
		function("([A-Za-z_][A-Za-z0-9_]*)\\(\\)");
	std::set<std::string> files, functions;
	for (std::sregex_iterator q(tour.begin(), tour.end(), quoted), end; q != end; ++q) {
		std::string text = (*q)[1];
		std::smatch m;
		// what a build makes is not in the tree
		if (std::regex_match(text, file) && !text.starts_with("build/"))
			files.insert(text);
		else if (std::regex_match(text, m, function))
			functions.insert(m[1]);
	}
	ASSERT_FALSE(files.empty());
	ASSERT_FALSE(functions.empty());
	std::vector<std::string> lines;
	for (const std::string &f : files) {
		EXPECT_TRUE(fs::is_regular_file(root / f)) << f << " is not in the tree";
		std::ifstream in(root / f);
		for (std::string line; std::getline(in, line);)
			lines.push_back(line);
	}
	for (const std::string &name : functions)
		EXPECT_TRUE(
			std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return defines(l, name); }))
			<< name << "() is defined in none of the files the tour names";
}
