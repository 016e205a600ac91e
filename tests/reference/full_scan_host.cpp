// the full-scan renderer with its records and entry points renamed; its
// console calls keep their names and go to the same fake console
#define cube_n full_scan_cube_n
#define cube full_scan_cube
#define gpu_ctx full_scan_gpu_ctx
#define gpu_ready full_scan_gpu_ready
#define gpu_depth full_scan_gpu_depth
#define gpu_color full_scan_gpu_color
#define ossel_nesk_init full_scan_ossel_nesk_init
#define ossel_nesk_render full_scan_ossel_nesk_render
#define ossel_nesk_dump_ppm full_scan_ossel_nesk_dump_ppm
#define ossel_nesk_info full_scan_ossel_nesk_info
#include "tests/reference/ossel_full_scan.cpp"
