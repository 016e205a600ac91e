// the kernel's console as the host meets it on the line: the shell's
// prompt, the line the kernel sends before a frame, and the frame, a binary
// PPM whose header comes as the line carries it ("P6" ends in "\r\n", as
// the console driver ends every line of its text)
#pragma once
#include <cstddef>
#include <string_view>

inline constexpr std::string_view CONSOLE_PROMPT = "vantrope> ";
inline constexpr std::string_view CONSOLE_FRAME_TRIGGER = "gpu: dumping PPM frame...\r\n";
inline constexpr int CONSOLE_FRAME_W = 400, CONSOLE_FRAME_H = 400;
inline constexpr std::string_view CONSOLE_FRAME_HEADER = "P6\r\n400 400\n255\n";
inline constexpr size_t CONSOLE_FRAME_RASTER = (size_t)CONSOLE_FRAME_W * CONSOLE_FRAME_H * 3;
