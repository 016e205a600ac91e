// --grab-depth: the renderer's depth buffer read from the memory of the
// machine vtcon starts, where the image's symbols place it, as the picture
// vt-depth shows (host/depth_image.h)
#pragma once
#include <string>

#include "host/elf_symbols.h"
#include "host/qemu.h"
#include "tools/vtcon/vtcon_options.h"

// the image's gpu_depth, where the kernel the options run holds it, read
// before anything boots; false with the reason: the ELF unreadable, no
// such symbol, or not the frame's size
bool vtcon_depth_buffer(const vtcon_options &o, elf_symbol *buffer, std::string *why);

// the buffer as it stands, as a PPM of its greys; false with the reason
bool vtcon_grab_depth(const vtcon_options &o, qemu_machine &m, std::string *ppm, std::string *why);
