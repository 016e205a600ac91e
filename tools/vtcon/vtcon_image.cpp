#include "tools/vtcon/vtcon_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gif_lib.h>
#include <optional>
#include <png.h>
#include <unistd.h>
#include <unordered_map>

// the image's one channel when all its pixels are greys (a depth
// picture), else nothing
static std::vector<uint8_t> grey_channel(const vtcon_image &img)
{
	std::vector<uint8_t> grey;
	for (size_t i = 0; i + 2 < img.rgb.size(); i += 3) {
		if (img.rgb[i] != img.rgb[i + 1] || img.rgb[i] != img.rgb[i + 2])
			return {};
		grey.push_back(img.rgb[i]);
	}
	return grey;
}

bool vtcon_png_write(const std::string &path, const vtcon_image &img, std::string *error)
{
	png_image p = {};
	p.version = PNG_IMAGE_VERSION;
	p.width = (png_uint_32)img.width;
	p.height = (png_uint_32)img.height;
	std::vector<uint8_t> grey = grey_channel(img);
	p.format = grey.empty() ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
	const uint8_t *pixels = grey.empty() ? img.rgb.data() : grey.data();
	if (png_image_write_to_file(&p, path.c_str(), 0, pixels, img.width * (grey.empty() ? 3 : 1), nullptr))
		return true;
	*error = path + ": " + p.message;
	remove(path.c_str());
	return false;
}

bool vtcon_png_is(std::string_view bytes)
{
	return bytes.size() >= 8 && png_sig_cmp((png_const_bytep)bytes.data(), 0, 8) == 0;
}

bool vtcon_png_read(std::string_view bytes, vtcon_image *img, std::string *error)
{
	png_image p = {};
	p.version = PNG_IMAGE_VERSION;
	if (png_image_begin_read_from_memory(&p, bytes.data(), bytes.size())) {
		p.format = PNG_FORMAT_RGB;
		img->width = (int)p.width;
		img->height = (int)p.height;
		img->rgb.assign(PNG_IMAGE_SIZE(p), 0);
		if (png_image_finish_read(&p, nullptr, img->rgb.data(), 0, nullptr))
			return true;
	}
	*error = p.message;
	png_image_free(&p);
	return false;
}

static uint32_t pixel_at(const vtcon_image &img, size_t i)
{
	const uint8_t *p = &img.rgb[i * 3];
	return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

static int channel(uint32_t c, int ch)
{
	return (int)(c >> (16 - 8 * ch)) & 0xFF;
}

// the frame's own colours in the order first seen, one slot each; false
// past 256
static bool exact_palette(const vtcon_image &img, vtcon_indexed &out)
{
	size_t npix = (size_t)img.width * img.height;
	std::unordered_map<uint32_t, uint8_t> slot;
	out.index.resize(npix);
	for (size_t i = 0; i < npix; i++) {
		uint32_t c = pixel_at(img, i);
		auto [it, added] = slot.try_emplace(c, (uint8_t)out.palette.size());
		if (added) {
			if (out.palette.size() == 256)
				return false;
			out.palette.push_back(c);
		}
		out.index[i] = it->second;
	}
	return true;
}

// giflib's median cut, which wants the channels as three planes
static std::optional<vtcon_indexed> quantised(const vtcon_image &img)
{
	size_t npix = (size_t)img.width * img.height;
	std::vector<GifByteType> planes(npix * 3);
	for (size_t i = 0; i < npix; i++)
		for (int ch = 0; ch < 3; ch++)
			planes[ch * npix + i] = img.rgb[i * 3 + ch];
	GifColorType map[256];
	int size = 256;
	vtcon_indexed out;
	out.index.resize(npix);
	if (GifQuantizeBuffer((unsigned)img.width, (unsigned)img.height, &size, &planes[0], &planes[npix],
			      &planes[2 * npix], out.index.data(), map) != GIF_OK)
		return std::nullopt;
	for (int i = 0; i < size; i++)
		out.palette.push_back((uint32_t)map[i].Red << 16 | (uint32_t)map[i].Green << 8 | map[i].Blue);
	return out;
}

std::optional<vtcon_indexed> vtcon_palette_build(const vtcon_image &img)
{
	vtcon_indexed exact;
	if (exact_palette(img, exact))
		return exact;
	return quantised(img);
}

// giflib wants a colour map whose size is a power of two
static ColorMapObject *make_colour_map(const std::vector<uint32_t> &palette)
{
	int size = 2;
	while (size < (int)palette.size())
		size *= 2;
	std::vector<GifColorType> colours(size, GifColorType{ 0, 0, 0 });
	for (size_t i = 0; i < palette.size(); i++)
		colours[i] = { (GifByteType)channel(palette[i], 0), (GifByteType)channel(palette[i], 1),
			       (GifByteType)channel(palette[i], 2) };
	return GifMakeMapObject(size, colours.data());
}

static bool put_loop_extension(GifFileType *g)
{
	static const GifByteType loop_forever[3] = { 1, 0, 0 };   // sub-block 1, count 0
	return EGifPutExtensionLeader(g, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
	       EGifPutExtensionBlock(g, 11, "NETSCAPE2.0") == GIF_OK &&
	       EGifPutExtensionBlock(g, 3, loop_forever) == GIF_OK && EGifPutExtensionTrailer(g) == GIF_OK;
}

static bool put_frame(GifFileType *g, const vtcon_image &img, int delay_cs)
{
	GraphicsControlBlock gcb = {};
	gcb.DisposalMode = DISPOSE_DO_NOT;
	gcb.DelayTime = delay_cs;
	gcb.TransparentColor = NO_TRANSPARENT_COLOR;
	GifByteType ext[4];
	size_t n = EGifGCBToExtension(&gcb, ext);
	if (EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, (int)n, ext) != GIF_OK)
		return false;

	std::optional<vtcon_indexed> ix = vtcon_palette_build(img);
	if (!ix) {
		g->Error = E_GIF_ERR_NOT_ENOUGH_MEM;
		return false;
	}
	ColorMapObject *map = make_colour_map(ix->palette);
	bool ok = map && EGifPutImageDesc(g, 0, 0, img.width, img.height, false, map) == GIF_OK;
	GifFreeMapObject(map);
	for (int y = 0; ok && y < img.height; y++)
		ok = EGifPutLine(g, &ix->index[(size_t)y * img.width], img.width) == GIF_OK;
	return ok;
}

bool vtcon_gif_open(vtcon_gif &gif, const std::string &path, int delay_cs, std::string *error)
{
	// opened here rather than by giflib, which would make it private to its owner
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	int err = 0;
	gif = vtcon_gif();
	gif.g = fd < 0 ? nullptr : EGifOpenFileHandle(fd, &err);
	if (!gif.g) {
		*error = path + ": " + (fd < 0 ? strerror(errno) : GifErrorString(err));
		if (fd >= 0) {
			close(fd);
			remove(path.c_str());
		}
		return false;
	}
	EGifSetGifVersion(gif.g, true);
	gif.path = path;
	gif.delay_cs = delay_cs;
	return true;
}

bool vtcon_gif_add(vtcon_gif &gif, const vtcon_image &frame, std::string *error)
{
	if (gif.frames == 0) {
		gif.width = frame.width;
		gif.height = frame.height;
		if (EGifPutScreenDesc(gif.g, gif.width, gif.height, 8, 0, nullptr) != GIF_OK ||
		    !put_loop_extension(gif.g)) {
			*error = gif.path + ": " + GifErrorString(gif.g->Error);
			return false;
		}
	}
	if (frame.width != gif.width || frame.height != gif.height) {
		*error = gif.path + ": a frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
			 " among frames of " + std::to_string(gif.width) + "x" + std::to_string(gif.height);
		return false;
	}
	if (!put_frame(gif.g, frame, gif.delay_cs)) {
		*error = gif.path + ": " + GifErrorString(gif.g->Error);
		return false;
	}
	gif.frames++;
	return true;
}

bool vtcon_gif_close(vtcon_gif &gif, std::string *error)
{
	int err = 0;
	bool ok = EGifCloseFile(gif.g, &err) == GIF_OK && gif.frames > 0;
	gif.g = nullptr;
	if (!ok) {
		*error = gif.path + ": " + (gif.frames ? GifErrorString(err) : "no frame to write");
		remove(gif.path.c_str());
	}
	return ok;
}
