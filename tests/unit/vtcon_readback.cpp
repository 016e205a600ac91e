#include "vtcon_readback.h"

#include <cstring>
#include <gif_lib.h>
#include <png.h>

bool vtcon_test_read_png(const std::string &path, vtcon_image *img)
{
	png_image p = {};
	p.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_file(&p, path.c_str()))
		return false;
	p.format = PNG_FORMAT_RGB;
	img->width = (int)p.width;
	img->height = (int)p.height;
	img->rgb.assign(PNG_IMAGE_SIZE(p), 0);
	return png_image_finish_read(&p, nullptr, img->rgb.data(), 0, nullptr) != 0;
}

// the NETSCAPE2.0 application block: the identifier, then a sub-block
// 1 with the 16-bit little-endian loop count
static void find_loop(const SavedImage &first, vtcon_test_gif *gif)
{
	for (int i = 0; i + 1 < first.ExtensionBlockCount; i++) {
		const ExtensionBlock &id = first.ExtensionBlocks[i];
		const ExtensionBlock &data = first.ExtensionBlocks[i + 1];
		if (id.Function == APPLICATION_EXT_FUNC_CODE && id.ByteCount == 11 &&
		    memcmp(id.Bytes, "NETSCAPE2.0", 11) == 0 && data.Function == CONTINUE_EXT_FUNC_CODE &&
		    data.ByteCount == 3 && data.Bytes[0] == 1) {
			gif->netscape_loop = true;
			gif->loop_count = data.Bytes[1] | data.Bytes[2] << 8;
		}
	}
}

static vtcon_image frame_pixels(const GifFileType *g, const SavedImage &s)
{
	const ColorMapObject *map = s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : g->SColorMap;
	vtcon_image img;
	img.width = s.ImageDesc.Width;
	img.height = s.ImageDesc.Height;
	for (int i = 0; i < img.width * img.height; i++) {
		GifColorType c = map->Colors[s.RasterBits[i]];
		img.rgb.insert(img.rgb.end(), { c.Red, c.Green, c.Blue });
	}
	return img;
}

bool vtcon_test_read_gif(const std::string &path, vtcon_test_gif *gif)
{
	int err = 0;
	GifFileType *g = DGifOpenFileName(path.c_str(), &err);
	if (!g)
		return false;
	bool ok = DGifSlurp(g) == GIF_OK;
	for (int i = 0; ok && i < g->ImageCount; i++) {
		const SavedImage &s = g->SavedImages[i];
		gif->frames.push_back(frame_pixels(g, s));
		GraphicsControlBlock gcb = {};
		DGifSavedExtensionToGCB(g, i, &gcb);
		gif->delays_cs.push_back(gcb.DelayTime);
		if (i == 0)
			find_loop(s, gif);
	}
	DGifCloseFile(g, &err);
	return ok;
}
