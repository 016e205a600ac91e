// the kernel with faults to plant as its tests read it: the functions its
// source defines and the lines each takes, a line found by its text, and
// the image's symbol of a function or object the source keeps to itself
// (static), whose name C++ mangles
#pragma once
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/elf_symbols.h"
#include "tests/common/files.h"

inline const std::string PLANT_SOURCE = "tests/target/plant_fault.cpp";

// a function of the source: the line that opens its definition, and its
// brace that closes it
struct plant_function {
	std::string name;
	int first = 0, last = 0;
};

// every function the source defines, in its order: a line at the file's
// top level that names one and its parameters, and ends no declaration
inline std::vector<plant_function> plant_functions()
{
	std::vector<plant_function> found;
	std::istringstream in(read_file(std::string(VT_SOURCE_DIR) + "/" + PLANT_SOURCE));
	const std::regex head(R"(^[^\s#/].*[ *](\w+)\([^;]*$)");
	int n = 0;
	for (std::string line; std::getline(in, line);) {
		n++;
		std::smatch m;
		if (std::regex_search(line, m, head))
			found.push_back({ m[1], n, 0 });
		else if (line == "}" && !found.empty() && found.back().last == 0)
			found.back().last = n;
	}
	return found;
}

// the source's function of that name; its lines 0 when it has none
inline plant_function plant_function_named(const std::string &name)
{
	for (const plant_function &f : plant_functions())
		if (f.name == name)
			return f;
	return { name, 0, 0 };
}

// the number of the source's first line that holds the text, 0 for none
inline int plant_line_with(const std::string &text)
{
	std::istringstream in(read_file(std::string(VT_SOURCE_DIR) + "/" + PLANT_SOURCE));
	int n = 1;
	for (std::string line; std::getline(in, line); n++)
		if (line.find(text) != std::string::npos)
			return n;
	return 0;
}

// the symbol by its own name or, for a static of the source's own, as C++
// mangles it: _ZL, the name's length and the name (_ZL10plant_keep,
// _ZL23plant_store_outside_ramv)
inline std::optional<elf_symbol> plant_symbol(const elf_image &img, const std::string &name)
{
	if (auto it = img.symbols.find(name); it != img.symbols.end())
		return it->second;
	for (const auto &[n, s] : img.symbols)
		if (n.starts_with("_ZL" + std::to_string(name.size()) + name))
			return s;
	return std::nullopt;
}
