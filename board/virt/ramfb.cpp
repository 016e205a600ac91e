// QEMU's ramfb display, set up through the firmware configuration device
// (fw_cfg): the file "etc/ramfb" takes the address, format and size of a
// frame buffer in RAM, which QEMU then shows. polled and stateless: every
// present looks for the device again, so nothing here lives in .bss and
// the image is laid out as it is without a screen.
#include "display/display.h"

#include "board.h"

enum : uint32_t {
	FILE_DIR = 0x19,    // selector of the file directory
	ID_DMA = 1u << 1,   // the ID's feature bit for DMA
	DMA_ERROR = 1u << 0,
	DMA_READ = 1u << 1,
	DMA_SELECT = 1u << 3,
	DMA_WRITE = 1u << 4,
	FOURCC_XR24 = 'X' | 'R' << 8 | '2' << 16 | '4' << 24,   // bytes B, G, R, unused
	MAX_FILES = 64,
};

// fw_cfg speaks big-endian
struct fw_cfg_file {
	uint32_t size;
	uint16_t select;
	uint16_t reserved;
	char name[56];
};

struct fw_cfg_dma {
	uint32_t control;
	uint32_t length;
	uint64_t address;
};

struct ramfb_config {
	uint64_t address;
	uint32_t fourcc;
	uint32_t flags;
	uint32_t width;
	uint32_t height;
	uint32_t stride;
} __attribute__((packed));

// the display's memory: the driver's scratch records, then the screen
struct display_memory {
	alignas(16) fw_cfg_dma dma;
	alignas(16) uint32_t file_count;
	fw_cfg_file files[MAX_FILES];
	alignas(16) ramfb_config config;
	alignas(16) uint32_t screen[];
};

static display_memory *const mem = (display_memory *)BOARD_DISPLAY_MEMORY;

static volatile uint8_t *const fw_data = (volatile uint8_t *)BOARD_FW_CFG;
static volatile uint16_t *const fw_select = (volatile uint16_t *)(BOARD_FW_CFG + 8);
static volatile uint64_t *const fw_dma = (volatile uint64_t *)(BOARD_FW_CFG + 16);

static uint32_t read_port_u32(uint16_t select)
{
	*fw_select = __builtin_bswap16(select);
	uint32_t v = 0;
	for (int i = 0; i < 4; i++)
		v = v << 8 | *fw_data;
	return v;
}

// one DMA transfer: it has run to its end when the address store returns
static bool dma(uint32_t control, void *buffer, uint32_t length)
{
	volatile fw_cfg_dma *d = &mem->dma;
	d->control = __builtin_bswap32(control);
	d->length = __builtin_bswap32(length);
	d->address = __builtin_bswap64((uint64_t)(uintptr_t)buffer);
	*fw_dma = __builtin_bswap64((uint64_t)(uintptr_t)&mem->dma);
	// the device has written memory the compiler does not see written
	asm volatile("" ::: "memory");
	return (__builtin_bswap32(d->control) & DMA_ERROR) == 0;
}

static bool names_match(const char *name, const char *want)
{
	int i = 0;
	for (; want[i]; i++)
		if (name[i] != want[i])
			return false;
	return name[i] == 0;
}

// the selector of "etc/ramfb", or 0 when there is no such device
static uint16_t find_ramfb(void)
{
	// "QEMU" in the signature, and DMA among the features
	if (read_port_u32(0) != 0x51454d55 || (__builtin_bswap32(read_port_u32(1)) & ID_DMA) == 0)
		return 0;
	uint32_t length = sizeof mem->file_count + sizeof mem->files;
	if (!dma(FILE_DIR << 16 | DMA_SELECT | DMA_READ, &mem->file_count, length))
		return 0;
	uint32_t n = __builtin_bswap32(mem->file_count);
	for (uint32_t i = 0; i < n && i < MAX_FILES; i++)
		if (names_match(mem->files[i].name, "etc/ramfb"))
			return __builtin_bswap16(mem->files[i].select);
	return 0;
}

// B, G, R, unused in memory: one aligned word a pixel
static void convert_frame(const uint8_t *rgb, uint32_t pixels)
{
	volatile uint32_t *screen = mem->screen;
	for (uint32_t i = 0; i < pixels; i++, rgb += 3)
		screen[i] = (uint32_t)rgb[0] << 16 | (uint32_t)rgb[1] << 8 | rgb[2];
}

extern "C" void display_present(const uint8_t *rgb, uint32_t width, uint32_t height)
{
	uint16_t select = find_ramfb();
	if (select == 0)
		return;
	convert_frame(rgb, width * height);
	volatile ramfb_config *c = &mem->config;
	c->address = __builtin_bswap64((uint64_t)(uintptr_t)mem->screen);
	c->fourcc = __builtin_bswap32(FOURCC_XR24);
	c->flags = 0;
	c->width = __builtin_bswap32(width);
	c->height = __builtin_bswap32(height);
	c->stride = __builtin_bswap32(width * 4);
	dma((uint32_t)select << 16 | DMA_SELECT | DMA_WRITE, &mem->config, sizeof mem->config);
}
