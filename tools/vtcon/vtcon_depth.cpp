#include "tools/vtcon/vtcon_depth.h"

#include "host/depth_image.h"
#include "host/elf_symbols.h"
#include "host/qmp.h"
#include "ossel_demo/ossel_demo.h"
#include "tools/vtcon/vtcon_fault.h"

bool vtcon_depth_buffer(const vtcon_options &o, elf_symbol *buffer, std::string *why)
{
	// the kernel --load sends, else the one QEMU boots
	std::string elf = vtcon_elf_of(!o.load.empty()    ? o.load
				       : o.kernel.empty() ? vtcon_default_kernel(o)
							  : o.kernel);
	elf_image img;
	std::string error;
	bool read = elf_load(img, elf, &error);
	auto depth = img.symbols.find("gpu_depth");
	if (read && depth == img.symbols.end())
		error = "no gpu_depth symbol, so no depth buffer to read";
	else if (read && depth_buffer_fits(depth->second.size, OSSEL_FRAME_W, OSSEL_FRAME_H, &error)) {
		*buffer = depth->second;
		return true;
	}
	*why = elf + ": " + error;
	return false;
}

bool vtcon_grab_depth(const vtcon_options &o, qemu_machine &m, std::string *ppm, std::string *why)
{
	elf_symbol buffer;
	if (!vtcon_depth_buffer(o, &buffer, why))
		return false;
	std::optional<std::string> raw = qmp_read_phys(m.qmp, buffer.value, buffer.size);
	if (!raw) {
		*why = "QEMU gave no memory at gpu_depth (" + qemu_hex(buffer.value) + ")";
		return false;
	}
	depth_map depths;
	if (!depth_map_from_target(*raw, OSSEL_FRAME_W, OSSEL_FRAME_H, &depths, why))
		return false;
	*ppm = depth_image_ppm(depths);
	return true;
}
