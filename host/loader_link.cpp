#include "host/loader_link.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <zlib.h>

#include "host/arm64_image.h"
#include "host/elf_symbols.h"

// a whole field of hex digits
static bool hex_field(std::string_view s, uint64_t *v)
{
	auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *v, 16);
	return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

bool loader_parse_announcement(std::string_view line, loader_announcement *a)
{
	const std::string_view magic = LOADER_ANNOUNCEMENT;
	if (!line.starts_with(magic))
		return false;
	line.remove_prefix(magic.size());
	size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1), dash = line.find('-', sp2 + 1);
	if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || dash == std::string_view::npos)
		return false;
	std::string_view version = line.substr(0, sp1), board = line.substr(sp1 + 1, sp2 - sp1 - 1);
	auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), a->version);
	if (ec != std::errc() || end != version.data() + version.size() || board.empty())
		return false;
	a->board = board;
	return hex_field(line.substr(sp2 + 1, dash - sp2 - 1), &a->ram_start) &&
	       hex_field(line.substr(dash + 1), &a->ram_end) && a->ram_start < a->ram_end;
}

static void put_le(std::string &s, uint64_t v, int n)
{
	for (int i = 0; i < n; i++)
		s += (char)(v >> 8 * i);
}

static uint32_t crc_of(std::string_view bytes)
{
	return (uint32_t)crc32(0, (const Bytef *)bytes.data(), (uInt)bytes.size());
}

std::string loader_request(uint64_t at, std::string_view bytes, uint64_t entry)
{
	std::string r;
	put_le(r, LOADER_REQUEST_MAGIC, 4);
	put_le(r, at, 8);
	put_le(r, bytes.size(), 4);
	put_le(r, crc_of(bytes), 4);
	put_le(r, entry, 8);
	put_le(r, crc_of(r), 4);
	return r;
}

bool loader_image_read(const std::string &path, uint64_t raw_at, loader_image *img, std::string *error)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		*error = "cannot read " + path + ": " + strerror(errno);
		return false;
	}
	std::string file{ std::istreambuf_iterator<char>(in), {} };
	if (path.ends_with(".img")) {
		// an image with the arm64 header goes where the header says,
		// without it: the loader places code, not headers
		uint64_t code_at = 0;
		const bool header = arm64_image_code_at(file, raw_at, &code_at);
		img->bytes = header ? file.substr(ARM64_IMAGE_HEADER_SIZE) : file;
		img->at = img->entry = header ? code_at : raw_at;
		if (img->bytes.empty())
			*error = path + " is empty";
		return !img->bytes.empty();
	}
	elf_image elf;
	if (!elf_load(elf, path)) {
		*error = path + " is neither an ELF image nor a raw one (*.img)";
		return false;
	}
	if (elf.machine != EM_AARCH64 || elf.type != ET_EXEC) {
		*error = path + " is not an AArch64 executable";
		return false;
	}
	int loadable = 0;
	for (const elf_segment &s : elf.segments)
		if (s.type == PT_LOAD && s.filesz > 0 && loadable++ == 0) {
			img->bytes = file.substr(s.offset, s.filesz);
			img->at = s.paddr;
		}
	img->entry = elf.entry;
	if (loadable != 1)
		*error = path + " has " + std::to_string(loadable) + " loadable segments; the loader takes one";
	return loadable == 1;
}
