# Vantrope NG: the front door. `make help` lists the targets.

BUILD   := build
HOSTDIR := $(BUILD)/host
EL      ?= 1
SMP     ?= 1
# GUI=1 shows the kernel's screen in a QEMU window, GUI=vnc over VNC
GUI     ?=
DISPLAY_KIND := $(if $(filter 1 gtk,$(GUI)),gtk,$(if $(filter vnc,$(GUI)),vnc,none))

KCXX    := clang++
KLD     := ld.lld
KFLAGS  := --target=aarch64-none-elf -mcpu=cortex-a53 -std=c++20 -O2 -g \
           -ffreestanding -nostdlib -fno-exceptions -fno-rtti \
           -fno-threadsafe-statics -fno-unwind-tables -fno-asynchronous-unwind-tables \
           -fno-stack-protector -fno-pic -mstrict-align \
           -Wall -Wextra -Werror -I.

# link order: entry code, kernel, uart, display, renderer
KOBJS   := $(BUILD)/boot/boot.o $(BUILD)/kernel/kernel.o $(BUILD)/uart/uart.o $(BUILD)/display/ramfb.o \
           $(BUILD)/ossel_demo.o

.PHONY: all kernel host vtcon run debug objdump nm readelf test fuzz soak bench clean help

all: kernel host                                  ## build the image, the renderer object and the host tools

help:                                             ## list the targets
	@grep -hE '^[a-z]+:.*## ' $(MAKEFILE_LIST) | sed -E 's/:.*## /\t/' | expand -t 10

# what each kind of target needs from the machine, installed when missing
DEPS := deps-kernel deps-inspect deps-run deps-gui deps-debug deps-test
.PHONY: $(DEPS)
$(DEPS): deps-%:
	@scripts/install-deps $*
deps-inspect deps-run: deps-kernel
deps-gui deps-debug: deps-run
deps-test: deps-debug deps-gui deps-inspect

kernel: $(BUILD)/kernel.elf $(BUILD)/ossel_demo.o $(BUILD)/kernel_full_scan.elf

# the flags live here: a change to them rebuilds the image
$(KOBJS): Makefile

$(BUILD)/kernel.elf: $(KOBJS) boot/link.ld | deps-kernel
	$(KLD) -T boot/link.ld -nostdlib --nmagic -o $@ $(KOBJS)

# the same image with the full-scan renderer the spans replaced, for make
# bench's side-by-side figure and the system test of whole frames
FULL_SCAN_KOBJS := $(filter-out $(BUILD)/ossel_demo.o,$(KOBJS)) $(BUILD)/reference/ossel_full_scan.o
$(BUILD)/kernel_full_scan.elf: $(FULL_SCAN_KOBJS) boot/link.ld | deps-kernel
	$(KLD) -T boot/link.ld -nostdlib --nmagic -o $@ $(FULL_SCAN_KOBJS)

$(BUILD)/reference/ossel_full_scan.o: tests/reference/ossel_full_scan.cpp ossel_demo/ossel_demo.h uart/uart.h Makefile | deps-kernel
	@mkdir -p $(@D)
	$(KCXX) $(KFLAGS) -c $< -o $@

$(BUILD)/boot/boot.o: boot/boot.S | deps-kernel
	@mkdir -p $(@D)
	$(KCXX) --target=aarch64-none-elf -mcpu=cortex-a53 -g -c $< -o $@

$(BUILD)/ossel_demo.o: ossel_demo/ossel_demo.cpp ossel_demo/ossel_demo.h uart/uart.h | deps-kernel
	@mkdir -p $(@D)
	$(KCXX) $(KFLAGS) -c $< -o $@

$(BUILD)/%.o: %.cpp | deps-kernel
	@mkdir -p $(@D)
	$(KCXX) $(KFLAGS) -MMD -MP -c $< -o $@

-include $(wildcard $(BUILD)/*/*.d)

CMAKE_CONFIGURE := cmake -S . -B $(HOSTDIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	-DVT_KERNEL_ELF=$(abspath $(BUILD))/kernel.elf -DVT_FULL_SCAN_ELF=$(abspath $(BUILD))/kernel_full_scan.elf \
	-DVT_OSSEL_OBJECT=$(abspath $(BUILD))/ossel_demo.o >/dev/null

host: | deps-test                                 ## build the host tools and tests (CMake)
	@$(CMAKE_CONFIGURE)
	@cmake --build $(HOSTDIR)

vtcon: | deps-run                                 ## build the console client alone
	@$(CMAKE_CONFIGURE)
	@cmake --build $(HOSTDIR) --target vtcon

run: kernel vtcon $(if $(filter gtk,$(DISPLAY_KIND)),deps-gui) ## boot in QEMU with vtcon on this terminal (EL=, SMP=, GUI=1|vnc)
	$(BUILD)/vtcon --kernel $(BUILD)/kernel.elf --el $(EL) --smp $(SMP) --display $(DISPLAY_KIND)

debug: kernel vtcon | deps-debug                  ## boot halted under gdb-multiarch (GDB_PORT=, GDB_ARGS=)
	@EL=$(EL) SMP=$(SMP) scripts/debug $(BUILD)/kernel.elf

# the image as the tools see it; pipe into less
objdump: kernel | deps-inspect                    ## disassemble the image, source lines between
	@llvm-objdump -d -S --no-show-raw-insn $(BUILD)/kernel.elf

nm: kernel | deps-inspect                         ## the image's symbols, by address, with sizes
	@llvm-nm -n -S $(BUILD)/kernel.elf

readelf: kernel | deps-inspect                    ## the image's headers, segments, sections and symbols
	@llvm-readelf -h -l -S -s $(BUILD)/kernel.elf

test: all                                         ## run every test
	cd $(HOSTDIR) && ctest --output-on-failure -j2

# a crash is written into the target's regression inputs, to be kept
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := fuzz_shell fuzz_render

fuzz: host                                        ## fuzz each target FUZZ_SECONDS (60) from its seeds, after its regressions
	@for t in $(FUZZ_TARGETS); do \
		sh tests/fuzz/run_fuzz.sh regress $(HOSTDIR)/tests/fuzz/$$t tests/fuzz/regressions/$$t && \
		sh tests/fuzz/run_fuzz.sh fuzz $(HOSTDIR)/tests/fuzz/$$t tests/fuzz/corpus/$$t \
			$(FUZZ_SECONDS) tests/fuzz/regressions/$$t || exit 1; \
	done

# the long forms of the robustness tests; the seeds VT_STORM_SEED and
# VT_SOAK_SEED replay a run, VT_STORM_BYTES and VT_SOAK_COMMANDS resize it
soak: all                                         ## hostile boots, a 1 MiB byte storm and a 10,000-command soak
	$(HOSTDIR)/tests/system/system_boot --gtest_filter='entry_levels/boot_contract.*'
	VT_STORM_BYTES=$${VT_STORM_BYTES:-1048576} $(HOSTDIR)/tests/system/robust_storm
	VT_SOAK_COMMANDS=$${VT_SOAK_COMMANDS:-10000} $(HOSTDIR)/tests/system/robust_soak

bench: all                                        ## time the renderer on the host, and the kernel under QEMU; count a frame's instructions
	$(HOSTDIR)/tests/bench/bench_ossel
	$(HOSTDIR)/tests/bench/bench_qemu
	tests/bench/instructions_per_frame $(HOSTDIR)/tests/bench/frame_loop

clean:                                            ## remove build output
	rm -rf $(BUILD)
