#include "tools/vtcon/vtcon_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <cstdio>
#include <gif_lib.h>
#include <png.h>
#include <unistd.h>
#include <unordered_map>

bool vtcon_png_write(const std::string &path, const vtcon_image &img, std::string *error)
{
	png_image p = {};
	p.version = PNG_IMAGE_VERSION;
	p.width = (png_uint_32)img.width;
	p.height = (png_uint_32)img.height;
	p.format = PNG_FORMAT_RGB;
	if (png_image_write_to_file(&p, path.c_str(), 0, img.rgb.data(), img.width * 3, nullptr))
		return true;
	*error = path + ": " + p.message;
	remove(path.c_str());
	return false;
}

static uint32_t pixel_at(const vtcon_image &img, size_t i)
{
	const uint8_t *p = &img.rgb[i * 3];
	return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

static int channel(uint32_t c, int ch) { return (int)(c >> (16 - 8 * ch)) & 0xFF; }

struct colour_count {
	uint32_t colour;
	uint32_t count;
};

// one box of the median cut: a run of the colour list, and the channel
// along which its colours spread most
struct colour_box {
	size_t begin, end;
	int channel, spread;
};

static colour_box measured(const std::vector<colour_count> &cs, size_t begin, size_t end)
{
	colour_box b = { begin, end, 0, -1 };
	for (int ch = 0; ch < 3; ch++) {
		int lo = 255, hi = 0;
		for (size_t i = begin; i < end; i++) {
			lo = std::min(lo, channel(cs[i].colour, ch));
			hi = std::max(hi, channel(cs[i].colour, ch));
		}
		if (hi - lo > b.spread) {
			b.spread = hi - lo;
			b.channel = ch;
		}
	}
	return b;
}

// splits the widest box at its pixel-weighted median; false when no box
// holds more than one colour
static bool split_widest(std::vector<colour_count> &cs, std::vector<colour_box> &boxes)
{
	int best = -1;
	for (size_t i = 0; i < boxes.size(); i++)
		if (boxes[i].spread > 0 && (best < 0 || boxes[i].spread > boxes[best].spread))
			best = (int)i;
	if (best < 0)
		return false;
	colour_box b = boxes[best];
	std::sort(cs.begin() + b.begin, cs.begin() + b.end, [&b](colour_count x, colour_count y) {
		return channel(x.colour, b.channel) < channel(y.colour, b.channel);
	});
	uint64_t total = 0, run = 0;
	for (size_t i = b.begin; i < b.end; i++)
		total += cs[i].count;
	size_t cut = b.begin + 1;
	for (size_t i = b.begin; i + 1 < b.end; i++) {
		run += cs[i].count;
		cut = i + 1;
		if (2 * run >= total)
			break;
	}
	boxes[best] = measured(cs, b.begin, cut);
	boxes.push_back(measured(cs, cut, b.end));
	return true;
}

static uint32_t box_mean(const std::vector<colour_count> &cs, colour_box b)
{
	uint64_t sum[3] = {}, n = 0;
	for (size_t i = b.begin; i < b.end; i++) {
		for (int ch = 0; ch < 3; ch++)
			sum[ch] += (uint64_t)channel(cs[i].colour, ch) * cs[i].count;
		n += cs[i].count;
	}
	uint32_t c = 0;
	for (int ch = 0; ch < 3; ch++)
		c = c << 8 | (uint32_t)((sum[ch] + n / 2) / n);
	return c;
}

vtcon_indexed vtcon_palette_build(const vtcon_image &img)
{
	size_t npix = (size_t)img.width * img.height;
	std::unordered_map<uint32_t, uint32_t> counts;
	for (size_t i = 0; i < npix; i++)
		counts[pixel_at(img, i)]++;
	std::vector<colour_count> cs;
	for (auto [colour, count] : counts)
		cs.push_back({ colour, count });
	std::sort(cs.begin(), cs.end(), [](colour_count a, colour_count b) { return a.colour < b.colour; });

	std::vector<colour_box> boxes;
	if (cs.size() <= 256) {
		for (size_t i = 0; i < cs.size(); i++)
			boxes.push_back({ i, i + 1, 0, 0 });
	} else {
		boxes.push_back(measured(cs, 0, cs.size()));
		while (boxes.size() < 256 && split_widest(cs, boxes))
			;
	}

	vtcon_indexed out;
	std::unordered_map<uint32_t, uint8_t> slot;
	for (size_t b = 0; b < boxes.size(); b++) {
		out.palette.push_back(box_mean(cs, boxes[b]));
		for (size_t i = boxes[b].begin; i < boxes[b].end; i++)
			slot[cs[i].colour] = (uint8_t)b;
	}
	out.index.resize(npix);
	for (size_t i = 0; i < npix; i++)
		out.index[i] = slot[pixel_at(img, i)];
	return out;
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

	vtcon_indexed ix = vtcon_palette_build(img);
	ColorMapObject *map = make_colour_map(ix.palette);
	bool ok = map && EGifPutImageDesc(g, 0, 0, img.width, img.height, false, map) == GIF_OK;
	GifFreeMapObject(map);
	for (int y = 0; ok && y < img.height; y++)
		ok = EGifPutLine(g, &ix.index[(size_t)y * img.width], img.width) == GIF_OK;
	return ok;
}

bool vtcon_gif_write(const std::string &path, const std::vector<vtcon_image> &frames, int delay_cs,
		     std::string *error)
{
	// opened here rather than by giflib, which would make it private to its owner
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	int err = 0;
	GifFileType *g = fd < 0 ? nullptr : EGifOpenFileHandle(fd, &err);
	if (!g) {
		*error = path + ": " + (fd < 0 ? strerror(errno) : GifErrorString(err));
		if (fd >= 0)
			close(fd);
		return false;
	}
	EGifSetGifVersion(g, true);
	int w = frames.empty() ? 1 : frames[0].width, h = frames.empty() ? 1 : frames[0].height;
	bool ok = EGifPutScreenDesc(g, w, h, 8, 0, nullptr) == GIF_OK && put_loop_extension(g);
	for (size_t i = 0; ok && i < frames.size(); i++)
		ok = frames[i].width == w && frames[i].height == h && put_frame(g, frames[i], delay_cs);
	if (!ok)
		err = g->Error;
	int close_err = 0;
	if (EGifCloseFile(g, &close_err) != GIF_OK && ok) {
		ok = false;
		err = close_err;
	}
	if (!ok) {
		*error = path + ": " + (err ? GifErrorString(err) : "frames differ in size");
		remove(path.c_str());
	}
	return ok;
}
