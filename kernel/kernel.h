// the kernel module: shell, agent registry and the gpu command
#pragma once
#include <stdint.h>

struct vt_agent {
	uint32_t id;
	uint8_t role;
	uint8_t state;
	uint16_t flags;     // reserved, always 0
	uint64_t context;   // reserved, always 0
	uint32_t eta;
	char name[16];
};

enum { VT_MAX_AGENTS = 16, K_LINE_MAX = 127 };

// the line being edited; kernel_main keeps it on its stack
struct k_shell {
	char line[K_LINE_MAX + 1];
	int32_t len;
};

extern "C" {
extern vt_agent vt_agents[VT_MAX_AGENTS];
extern int32_t vt_nagents;

void vt_register(const char *name, uint32_t id, uint8_t role);
void vt_list(void);
void k_cmd_gpu(const char *args);

void k_start(k_shell *sh);
void k_shell_byte(k_shell *sh, uint8_t c);
void kernel_main(void);
}
