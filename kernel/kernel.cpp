// kernel_main, the shell, the agent crew and the gpu command.
#include "kernel/kernel.h"
#include "console/line.h"
#include "display/display.h"
#include "ossel_demo/ossel_demo.h"
#include "uart/uart.h"

// --- printing and strings ---

static void k_print_ulong(uint64_t v)
{
	char digits[23];
	int n = 0;

	if (v == 0) {
		uart_putc('0');
		return;
	}
	while (v != 0 && n < 23) {
		digits[n++] = (char)('0' + v % 10);
		v /= 10;
	}
	while (n > 0)
		uart_putc(digits[--n]);
}

static bool str_eq(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	return *a == *b;
}

static const char *skip_spaces(const char *p)
{
	while (*p == ' ')
		p++;
	return p;
}

// --- agent registry ---

int32_t vt_nagents;
vt_agent vt_agents[VT_MAX_AGENTS];

static const char *const role_names[] = {
	"dapo", "tesk", "quavel", "ilmor", "swarn", "otti", "fenwix", "rumo",
};

static const char *const state_names[] = {
	"idle", "armed", "running", "held", "done",
};

extern "C" void vt_register(const char *name, uint32_t id, uint8_t role)
{
	if (vt_nagents > VT_MAX_AGENTS - 1)
		return;
	vt_agent *a = &vt_agents[vt_nagents++];
	a->id = id;
	a->role = role;
	a->state = 0;
	a->flags = 0;
	a->context = 0;
	a->eta = 972;
	int i = 0;
	for (; i < 15 && name[i]; i++)
		a->name[i] = name[i];
	a->name[i] = 0;
}

static const char *role_name(uint8_t role)
{
	return role < sizeof role_names / sizeof *role_names ? role_names[role] : "unknown";
}

static const char *state_name(uint8_t state)
{
	return state < sizeof state_names / sizeof *state_names ? state_names[state] : "?";
}

extern "C" void vt_list(void)
{
	uart_puts("agent crew:\n");
	for (int32_t i = 0; i < vt_nagents; i++) {
		const vt_agent *a = &vt_agents[i];
		uart_puts("  ");
		uart_puts(a->name);
		uart_puts(" [");
		k_print_ulong(a->id);
		uart_puts("] ");
		uart_puts(role_name(a->role));
		uart_puts(" / ");
		uart_puts(state_name(a->state));
		uart_puts(" (eta ");
		k_print_ulong(a->eta);
		uart_puts(")\n");
	}
}

static void register_crew(void)
{
	vt_nagents = 0;
	vt_register("dapo", 101, 0);
	vt_register("tesk", 102, 1);
	vt_register("quavel", 103, 2);
	vt_register("ilmor", 104, 3);
	vt_register("swarn-00", 201, 4);
	vt_register("swarn-01", 202, 4);
	vt_register("swarn-02", 203, 4);
	vt_register("swarn-03", 204, 4);
	vt_register("fenwix", 301, 6);
	vt_register("rumo", 401, 7);
}

// --- gpu command ---

static const float DEFAULT_ANGLE = 0.7854f;   // not pi/4: the shell's own default

// decimal degrees, no sign; the accumulator wraps modulo 2^32 and is
// read as a signed value, so 2147483648 becomes the most negative angle
static float parse_angle(const char *p)
{
	p = skip_spaces(p);
	if (*p == 0)
		return DEFAULT_ANGLE;
	uint32_t v = 0;
	for (; *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (uint32_t)(*p - '0');
	return (float)(int32_t)v * K_DEG_TO_RAD;
}

extern "C" void k_cmd_gpu(const char *args)
{
	if (*args == 0) {
		uart_puts("gpu: info | cube [angle] | ppm\n");
		return;
	}
	char tok[16];
	int n = 0;
	const char *p = args;
	for (; n < 15 && *p && *p != ' '; p++)
		tok[n++] = *p;
	tok[n] = 0;

	if (str_eq(tok, "info")) {
		ossel_nesk_info();
	} else if (str_eq(tok, "cube")) {
		int32_t drawn = ossel_nesk_render(parse_angle(p));
		display_present(gpu_color, OSSEL_FRAME_W, OSSEL_FRAME_H);
		uart_puts("gpu: rendered ");
		k_print_ulong((uint64_t)drawn);
		uart_puts("/12 tris\n");
	} else if (str_eq(tok, "ppm")) {
		uart_puts(K_FRAME_TRIGGER);
		ossel_nesk_dump_ppm();
	} else {
		uart_puts("gpu: unknown subcommand (info|cube|ppm)\n");
	}
}

// --- shell ---

static void cmd_about(const char *)
{
	uart_puts("Vantrope NG v0.1\n");
	uart_puts("Bare-metal ARM64. Agents + GPU + GUI.\n");
	uart_puts("One core, no MMU, no interrupts: everything you see is polled.\n");
}

static void cmd_agents(const char *)
{
	vt_list();
}

static void cmd_help(const char *)
{
	uart_puts("commands:\n");
	uart_puts("  about    - about this kernel\n");
	uart_puts("  agents   - list the agent crew\n");
	uart_puts("  gpu      - Ossel GPU: info | cube [angle] | ppm\n");
	uart_puts("  help     - this help\n");
	uart_puts("  clear    - clear screen\n");
}

static void cmd_clear(const char *)
{
	uart_puts("\033[2J\033[H");
}

struct k_command {
	const char *word;
	void (*run)(const char *args);
};

static const k_command commands[] = {
	{ "about", cmd_about }, { "agents", cmd_agents }, { "gpu", k_cmd_gpu },
	{ "help", cmd_help },   { "clear", cmd_clear },
};

static void dispatch(char *line)
{
	char *word = (char *)skip_spaces(line);
	if (*word == 0)
		return;
	char *args = word;
	while (*args && *args != ' ')
		args++;
	if (*args == ' ')
		*args++ = 0;
	args = (char *)skip_spaces(args);

	for (const k_command &c : commands) {
		if (str_eq(word, c.word)) {
			c.run(args);
			return;
		}
	}
	uart_puts("unknown: ");
	uart_puts(word);
	uart_puts("\n");
}

// everything before the first received byte, uart_init aside
extern "C" void k_start(k_shell *sh)
{
	register_crew();
	uart_puts("\n");
	uart_puts("  Vantrope NG v0.1\n");
	uart_puts("  Bare metal. Agents online. GPU ready.\n");
	uart_puts("  Type 'help' for the commands.\n");
	uart_puts("\n");
	uart_puts(K_PROMPT);
	sh->len = 0;
}

extern "C" void k_shell_byte(k_shell *sh, uint8_t c)
{
	if (c == '\r' || c == '\n') {
		uart_puts("\n");
		sh->line[sh->len] = 0;
		dispatch(sh->line);
		uart_puts(K_PROMPT);
		sh->len = 0;
	} else if (c == '\b' || c == 127) {
		if (sh->len > 0) {
			sh->len--;
			uart_puts("\b \b");
		}
	} else if (c >= 32 && c <= 126 && sh->len < K_LINE_MAX) {
		sh->line[sh->len++] = (char)c;
		uart_putc((char)c);
	}
}

extern "C" void kernel_main(void)
{
	k_shell sh;

	uart_init();
	k_start(&sh);
	for (;;)
		k_shell_byte(&sh, (uint8_t)uart_getc());
}
