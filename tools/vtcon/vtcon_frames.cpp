#include "tools/vtcon/vtcon_frames.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

std::string vtcon_frame_path(const std::string &dir, int number, const char *ext)
{
	char name[32];
	snprintf(name, sizeof name, "frame-%04d.%s", number, ext);
	return (fs::path(dir) / name).string();
}

// NNNN of "frame-NNNN.png" or "frame-NNNN.ppm", or 0
static int frame_number_of(const std::string &name)
{
	if (name.size() < 11 || name.rfind("frame-", 0) != 0)
		return 0;
	std::string ext = name.substr(name.size() - 4);
	std::string digits = name.substr(6, name.size() - 10);
	if ((ext != ".png" && ext != ".ppm") || digits.empty() || digits.size() > 9 ||
	    digits.find_first_not_of("0123456789") != std::string::npos)
		return 0;
	return std::stoi(digits);
}

int vtcon_next_frame_number(const std::string &dir)
{
	int highest = 0;
	std::error_code ec;
	for (const fs::directory_entry &e : fs::directory_iterator(dir, ec))
		highest = std::max(highest, frame_number_of(e.path().filename().string()));
	return highest + 1;
}

vtcon_image vtcon_frame_image(const ppm_event &f)
{
	vtcon_image img;
	img.width = f.width;
	img.height = f.height;
	size_t samples = (size_t)f.width * f.height * 3;
	img.rgb.resize(samples);
	const uint8_t *raw = (const uint8_t *)f.bytes.data();
	for (size_t i = 0; i < samples; i++) {
		// two bytes a sample, most significant first, above 255
		unsigned v = f.maxval > 255 ? raw[2 * i] << 8 | raw[2 * i + 1] : raw[i];
		img.rgb[i] = (uint8_t)(f.maxval == 255 ? v : (v * 255 + f.maxval / 2) / f.maxval);
	}
	return img;
}

static bool write_ppm(const std::string &path, const ppm_event &f, std::string *error)
{
	std::ofstream out(path, std::ios::binary);
	out << f.header << f.bytes;
	out.close();
	if (out)
		return true;
	*error = path + ": cannot write";
	return false;
}

bool vtcon_frames_dir_check(const std::string &dir, std::string *error)
{
	fs::path at = fs::absolute(dir);
	std::error_code ec;
	while (!fs::exists(at, ec) && at.has_relative_path())
		at = at.parent_path();
	if (!fs::is_directory(at, ec)) {
		*error = "frames go to " + dir + ", but " + at.string() + " is not a directory";
		return false;
	}
	// a file made and removed again: the one test that root and
	// read-only mounts answer truly
	std::string probe = (at / ".vtcon-XXXXXX").string();
	int fd = mkstemp(probe.data());
	if (fd < 0) {
		*error = "frames cannot go to " + dir + ": " + at.string() + ": " + strerror(errno);
		return false;
	}
	close(fd);
	unlink(probe.c_str());
	return true;
}

bool vtcon_output_check(const std::string &path, std::string *error)
{
	std::error_code ec;
	bool existed = fs::exists(path, ec);
	if (existed && fs::is_directory(path, ec)) {
		*error = path + " is a directory";
		return false;
	}
	int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
	if (fd < 0) {
		*error = "cannot write " + path + ": " + strerror(errno);
		return false;
	}
	close(fd);
	if (!existed)
		unlink(path.c_str());
	return true;
}

vtcon_frame_files vtcon_frame_files_next(const std::string &dir)
{
	std::error_code ec;
	fs::create_directories(dir, ec);
	int n = vtcon_next_frame_number(dir);
	return { vtcon_frame_path(dir, n, "png"), vtcon_frame_path(dir, n, "ppm") };
}

vtcon_frame_files vtcon_frame_files_at(const std::string &png)
{
	return { png, fs::path(png).replace_extension("ppm").string() };
}

bool vtcon_frame_save(const vtcon_frame_files &at, const ppm_event &f, const vtcon_image &img, bool keep_ppm,
		      std::string *error)
{
	return vtcon_png_write(at.png, img, error) && (!keep_ppm || write_ppm(at.ppm, f, error));
}
