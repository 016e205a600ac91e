// files a test reads whole, and folders of its own that go when it does
#pragma once
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

// every byte of the file at path; "" when it cannot be read
inline std::string read_file(const std::filesystem::path &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

// a new folder below the system's temporary one, its name starting with
// what it is for, removed with all it holds when this goes. GoogleTest
// reports the exception of one it cannot make as the case's failure
struct temp_dir {
	std::filesystem::path path;

	explicit temp_dir(const std::string &name)
	{
		std::string t = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
		if (!mkdtemp(t.data()))
			throw std::runtime_error("mkdtemp " + t + ": " + strerror(errno));
		path = t;
	}
	~temp_dir()
	{
		std::error_code ignored;
		std::filesystem::remove_all(path, ignored);
	}
	temp_dir(const temp_dir &) = delete;
	temp_dir &operator=(const temp_dir &) = delete;
};
