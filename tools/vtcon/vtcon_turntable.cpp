// --turntable: the cube rendered at each angle, every frame into one GIF
#include <cstdio>
#include <unistd.h>

#include "tools/vtcon/vtcon_machine.h"
#include "tools/vtcon/vtcon_modes.h"

static const int GIF_DELAY_CS = 10;

// a bar redrawn in place on a terminal; elsewhere (a log) a line a frame
static void draw_progress(size_t done, size_t total, int angle)
{
	if (!isatty(2)) {
		if (done < total)
			fprintf(stderr, "turntable %zu/%zu: gpu cube %d\n", done + 1, total, angle);
		return;
	}
	const int width = 30;
	int filled = total ? (int)(done * width / total) : width;
	std::string bar(filled, '#');
	bar.resize(width, '.');
	fprintf(stderr, "\rturntable [%s] %zu/%zu", bar.c_str(), done, total);
	if (done < total)
		fprintf(stderr, "  gpu cube %-6d", angle);
	else
		fprintf(stderr, "%*s\n", 16, "");
	fflush(stderr);
}

// one angle: the frame goes into the GIF as soon as it has come
static bool turntable_frame(vtcon_line &l, vtcon_console &c, const vtcon_options &o, int angle, vtcon_gif &gif,
			    std::string *why)
{
	std::vector<vtcon_image> &frames = *c.collect;
	frames.clear();
	if (!vtcon_run_line(l, c, "gpu cube " + std::to_string(angle), o, -1, why))
		return false;
	std::string ppm, shown;
	if (vtcon_frames_from_screen(o)) {
		if (!vtcon_grab_screen(*l.machine, &ppm, why))
			return false;
		vtcon_console_image(c, ppm, &shown);
	} else if (!vtcon_run_line(l, c, "gpu ppm", o, -1, why)) {
		return false;
	}
	if (frames.size() != 1) {
		*why = vtcon_frames_from_screen(o) ? "the screen gave no frame" : "'gpu ppm' sent no frame";
		return false;
	}
	return vtcon_gif_add(gif, frames[0], why);
}

int vtcon_run_turntable(const vtcon_options &o, vtcon_line &l)
{
	std::vector<vtcon_image> frames;
	vtcon_console c = vtcon_console_for(o);
	c.collect = &frames;
	std::vector<int> angles = vtcon_turntable_angles(o);
	vtcon_gif gif;
	std::string why;
	if (!vtcon_gif_open(gif, o.out, GIF_DELAY_CS, &why))
		return vtcon_fail(l, why, "");
	bool ok = vtcon_first_prompt(l, c, o, -1, &why);
	std::string during;
	for (size_t i = 0; ok && i < angles.size(); i++) {
		draw_progress(i, angles.size(), angles[i]);
		during = "gpu cube " + std::to_string(angles[i]);
		ok = turntable_frame(l, c, o, angles[i], gif, &why);
	}
	if (ok)
		draw_progress(angles.size(), angles.size(), 0);
	else if (isatty(2))
		fputc('\n', stderr);
	// what came is kept, even when the run broke off
	std::string close_why;
	bool written = vtcon_gif_close(gif, &close_why);
	if (written)
		printf("vtcon: %d of %zu frames %dx%d written to %s\n", gif.frames, angles.size(), gif.width,
		       gif.height, o.out.c_str());
	if (!ok)
		return vtcon_fail(l, why, during);
	return written ? 0 : vtcon_fail(l, close_why, "");
}
