# Vantrope NG: the front door. `make help` lists the targets.

BUILD   := build
HOSTDIR := $(BUILD)/host
BOARDS  := $(notdir $(wildcard board/*))
# the board the image is built for: a folder under board/, whose board.mk
# holds its facts; unless told, the one whose board.mk says BOARD_DEFAULT
BOARD   ?= $(patsubst board/%/board.mk,%,$(shell grep -l '^BOARD_DEFAULT' board/*/board.mk))
ifeq ($(wildcard board/$(BOARD)/board.mk),)
$(error BOARD=$(BOARD) is not a board; the boards: $(BOARDS))
endif
include board/$(BOARD)/board.mk
# the board's SoC family, whose drivers it shares with its kin
ifneq ($(PLATFORM),)
include platform/$(PLATFORM)/platform.mk
endif
BOARD_MKS := board/$(BOARD)/board.mk $(if $(PLATFORM),platform/$(PLATFORM)/platform.mk)
# the line speed, for a board whose board.mk gives its UART's clock
# (BOARD_UART_CLOCK): 115200 baud unless BAUD says otherwise
BAUD    ?=
ifneq ($(BOARD_UART_CLOCK),)
LINE_BAUD := $(or $(BAUD),115200)
else ifneq ($(BAUD),)
# refused, but for make sdcard with no BOARD: it takes BAUD to each Pi board's image
ifneq ($(origin BOARD) $(MAKECMDGOALS),file sdcard)
$(error BAUD=$(BAUD): the $(BOARD) board's UART has no line speed to set, QEMU passes its bytes at any speed; \
	BAUD is for the boards with one: $(shell for b in $(BOARDS); do p=$$(sed -n 's/^PLATFORM *:= *//p' board/$$b/board.mk); \
	grep -qs '^BOARD_UART_CLOCK' board/$$b/board.mk platform/$$p/platform.mk && echo $$b; done))
endif
endif
# the virt image where it has always been, any other board's in a folder,
# and at another line speed in a folder of its own (build/raspi3b-921600)
baud_suffix = $(if $(filter-out 115200,$(1)),-$(1))
BDIR    := $(BUILD)$(if $(BOARD_DEFAULT),,/$(BOARD))$(call baud_suffix,$(LINE_BAUD))
# the virt board's entry level and cores, vtcon's own defaults when not given
EL      ?=
SMP     ?=
# the QEMU model to boot the board's image on (vtcon --machine), the
# board's own when not given: MACHINE=raspi3ap runs BOARD=raspi3b's
MACHINE ?=
# GUI=1 shows the kernel's screen in a QEMU window, GUI=vnc over VNC
GUI     ?=
DISPLAY_KIND := $(if $(filter 1 gtk,$(GUI)),gtk,$(if $(filter vnc,$(GUI)),vnc,none))

# the board's facts its headers read: its console's PL011 and what its
# family's drivers need
BOARD_DEFS := $(foreach k,BOARD_UART $(PLATFORM_DEFINES),-D$(k)='($($(k)))')
KCXX    := clang++
KLD     := ld.lld
# the debug information names the sources as the tree has them, not the
# folder it lies in: the same bytes from any clone. clang 14's assembler
# keeps the folder in its line table unless given its own
PREFIX_MAP := -ffile-prefix-map=$(CURDIR)=
ASM_PREFIX_MAP := $(PREFIX_MAP) -fdebug-compilation-dir=.
KFLAGS  := --target=aarch64-none-elf -mcpu=cortex-a53 -std=c++20 -O2 -g $(PREFIX_MAP) \
           -ffreestanding -nostdlib -fno-exceptions -fno-rtti \
           -fno-threadsafe-statics -fno-unwind-tables -fno-asynchronous-unwind-tables \
           -fno-stack-protector -fno-pic -mstrict-align \
           -Wall -Wextra -Werror -I. -Iboard/$(BOARD) $(BOARD_DEFS)
# the PL011's divisors for the line speed, computed when the image is built
# (UART_IBRD and UART_FBRD, which board.h reads), read once they are made,
# with the speed and the clock they are for (UART_BAUD, BOARD_UART_CLOCK)
ifneq ($(LINE_BAUD),)
UART_FLAGS := $(BDIR)/uart_divisors.flags
endif
UART_DEFS = $(if $(UART_FLAGS),$(file <$(UART_FLAGS)) -DUART_BAUD=$(LINE_BAUD) -DBOARD_UART_CLOCK=$(BOARD_UART_CLOCK))

include ossel_demo/steps.mk
OSSEL_OBJS   := $(patsubst %,$(BDIR)/ossel_demo/%.o,$(OSSEL_STEPS))
OSSEL_SHARED := $(filter-out %/raster.o,$(OSSEL_OBJS))

# link order: entry code, kernel, uart, the board's own and its family's, renderer
KOBJS   := $(addprefix $(BDIR)/,$(PLATFORM_START_OBJS)) $(BDIR)/boot/boot.o $(BDIR)/kernel/kernel.o $(BDIR)/uart/uart.o \
           $(addprefix $(BDIR)/,$(BOARD_OBJS) $(PLATFORM_OBJS)) $(BDIR)/ossel_demo.o

.PHONY: all kernel kernels images loader test-images host vtcon run load debug tour objdump nm readelf test test-sanitize test-debian13 fuzz soak bench format format-check lint clean help

all: kernel host                                  ## build the image, the renderer object and the host tools

help:                                             ## list the targets
	@grep -hE '^[a-z0-9-]+:.*## ' $(MAKEFILE_LIST) | sed -E 's/:.*## /\t/' | expand -t 15

# what each kind of target needs from the machine, installed when missing;
# each kind's check covers the kinds it builds on, and runs once a make
DEPS := deps-kernel deps-inspect deps-run deps-gui deps-debug deps-test deps-distro deps-format deps-lint
.PHONY: $(DEPS)
$(DEPS): deps-%:
	@scripts/install-deps $*

kernel: $(BDIR)/kernel.elf $(BDIR)/ossel_demo.o $(addprefix $(BDIR)/,$(BOARD_IMAGES)) ## the image alone (BOARD=virt|raspi3b|raspi4b; a Pi's BAUD=)

# the images, each its objects in link order, the entry code first, linked
# by the one script (boot/link.ld)
IMAGES  := $(BDIR)/kernel.elf
$(BDIR)/kernel.elf: $(KOBJS)

# on every board, the kernel with faults to plant, which the tests of how
# a fault is told boot: the shell's reads of its UART pass through
# tests/target/plant_fault.cpp, where a control byte makes a fault
PLANT_ELF := $(BDIR)/kernel_plant.elf
IMAGES  += $(PLANT_ELF)
PLANT_OBJ := $(BDIR)/tests/target/plant_fault.o
$(PLANT_ELF): $(KOBJS) $(PLANT_OBJ)
$(PLANT_ELF): IMAGE_LDFLAGS := --wrap=uart_getc

# two more images of the virt board, booted in the kernel's place by the
# system tests and make bench: the kernel with the full-scan renderer the
# spans replaced, and a program that checks the renderer's colour
# conversion against fcvtzu on the target; and the firmware stand-in, raw
# code the boot tests start before the kernel
ifeq ($(BOARD),virt)
FIRMWARE_BIN := $(BDIR)/firmware.bin
TEST_IMAGES := $(BDIR)/kernel_full_scan.elf $(BDIR)/truncate_check.elf $(FIRMWARE_BIN) $(PLANT_ELF)
FULL_SCAN_OBJS := $(BDIR)/tests/reference/full_scan_raster.o $(BDIR)/tests/reference/full_scan_image.o
TEST_OBJS := $(FULL_SCAN_OBJS) $(BDIR)/tests/target/truncate_check.o $(BDIR)/tests/firmware/firmware.o
IMAGES  += $(filter-out $(PLANT_ELF),$(filter %.elf,$(TEST_IMAGES)))
$(BDIR)/kernel_full_scan.elf: $(filter-out $(BDIR)/ossel_demo.o,$(KOBJS)) $(OSSEL_SHARED) $(FULL_SCAN_OBJS)
$(BDIR)/truncate_check.elf: $(BDIR)/boot/boot.o $(BDIR)/uart/uart.o $(BDIR)/tests/target/truncate_check.o
# position independent, its parameter block at its end: its code alone
$(FIRMWARE_BIN): $(BDIR)/tests/firmware/firmware.o | deps-inspect
	llvm-objcopy -O binary -j .text $< $@
# and each board with a line speed (every one but virt) built for a second
# one, whose divisors the Pi tests read from QEMU's trace (pi_test.cpp)
TEST_BAUD := 921600
test-images: $(TEST_IMAGES)                       ## the images only the tests and make bench boot: virt's, the Pis' at 921600 baud
	@for b in $(filter-out virt,$(BOARDS)); do \
		$(MAKE) --no-print-directory BOARD=$$b BAUD=$(TEST_BAUD) kernel || exit 1; \
		$(MAKE) --no-print-directory BOARD=$$b $(BUILD)/$$b/kernel_plant.elf || exit 1; done
else
test-images:
	@$(MAKE) --no-print-directory BOARD=virt test-images
endif

# a board with a serial loader ends the kernel's RAM where the loader lies
LOADER_DEFSYM := $(if $(LOADER_ADDRESS),--defsym=LOADER_ADDRESS=$(LOADER_ADDRESS))
$(IMAGES): boot/link.ld

# the raw images, each as a Linux arm64 Image (booting.rst): its ELF's
# loadable bytes with the 64-byte header in front that QEMU's -kernel,
# U-Boot's booti and the Pi's firmware read, placing them where the ELF's
# lie; the header for code at the ELF's symbol IMAGE_CODE and memory to
# its symbol IMAGE_END. the kernel's memory runs to the end of its stack
ARM64_IMAGE := $(BUILD)/tools/arm64_image
KERNEL_RAW  := $(addprefix $(BDIR)/,$(BOARD_IMAGES))
$(KERNEL_RAW): $(BDIR)/kernel.elf
$(KERNEL_RAW): IMAGE_CODE := _start
$(KERNEL_RAW): IMAGE_END := _stack_top
$(ARM64_IMAGE): tools/arm64_image/arm64_image_main.cpp host/arm64_image.cpp host/arm64_image.h

# the divisors by the host's code that vtcon checks --baud with
# (host/pl011_divisors.cpp), built for this machine; a speed the clock
# cannot make is refused, with the nearest it can, before its folder is made
PL011_DIVISORS := $(BUILD)/tools/pl011_divisors
$(PL011_DIVISORS): tools/pl011_divisors/pl011_divisors_main.cpp host/pl011_divisors.cpp host/pl011_divisors.h \
		uart/pl011_divisor.h host/serial_port.cpp host/serial.h \
		host/serial_speed.cpp host/serial_speed.h

# make's helpers, built for this machine from their sources alone
$(ARM64_IMAGE) $(PL011_DIVISORS): | deps-kernel
	@mkdir -p $(@D)
	clang++ -std=c++20 -O2 -Wall -Wextra -Werror -I. -o $@ $(filter %.cpp,$^)
# and built before the makes test-images starts for the other boards,
# which run beside this one under -j: no two build one at once
test-images: $(ARM64_IMAGE) $(PL011_DIVISORS)
ifneq ($(UART_FLAGS),)
$(UART_FLAGS): $(PL011_DIVISORS) Makefile $(BOARD_MKS)
	@flags=$$($(PL011_DIVISORS) $(BOARD_UART_CLOCK) $(LINE_BAUD)) && mkdir -p $(@D) && echo "$$flags" > $@
endif

# assembly: the board's facts and the tree's headers, as the C++ sees
# them; the entry code as its board's start wants it (a board whose own
# first instructions come before names it apart)
AFLAGS  := --target=aarch64-none-elf -mcpu=cortex-a53 -g $(ASM_PREFIX_MAP) -I. $(BOARD_DEFS)
$(BDIR)/boot/boot.o: AFLAGS += $(PLATFORM_BOOT_DEFS)

# the renderer object, a product of its own at the build folder's top: its
# steps built as LLVM bitcode and linked into one module, everything in it
# but its interface (its definitions of default visibility) made internal,
# so that its steps are optimised together as a single file would be; its
# code and records then gathered, a section of each kind, in the order its
# steps define them
$(OSSEL_OBJS): KFLAGS += -flto
OSSEL_LTO := $(BDIR)/ossel_demo/lto
ossel_exports = sed -nE '/^(define|@)/{/ (internal|private|hidden|external|available_externally) /d; \
	s/^define [^@]*@([^(]+)\(.*/\1/p; s/^@([^ ]+) = .*/\1/p}'
ossel_sections = awk 'NF == 3 { t = t " *(.text." $$3 ")"; b = b " *(.bss." $$3 ")" } END { \
	print "SECTIONS {"; print ".text : {" t " *(.text .text.*) }"; print ".rodata : { *(.rodata .rodata.*) }"; \
	print ".bss : {" b " *(.bss .bss.*) }"; print "}" }'
$(BDIR)/ossel_demo.o: $(OSSEL_OBJS) ossel_demo/steps.mk | deps-kernel deps-inspect
	llvm-link -o $(OSSEL_LTO).bc $(OSSEL_OBJS)
	llvm-dis -o - $(OSSEL_LTO).bc | $(ossel_exports) >$(OSSEL_LTO).exports
	opt -passes=internalize -internalize-public-api-file=$(OSSEL_LTO).exports -o $(OSSEL_LTO).bc $(OSSEL_LTO).bc
	$(KCXX) --target=aarch64-none-elf -O2 -ffunction-sections -fdata-sections -c $(OSSEL_LTO).bc -o $(OSSEL_LTO).o
	llvm-nm -p --defined-only $(OSSEL_OBJS) | $(ossel_sections) >$(OSSEL_LTO).ld
	$(KLD) -r -T $(OSSEL_LTO).ld -o $@ $(OSSEL_LTO).o

# the serial loader, on the boards that say where it lives: its own code,
# the UART driver, the board's pins and its RAM as the firmware reports
# it, built without FP registers (it runs at whatever level the firmware
# enters it), linked above the kernel's RAM
ifneq ($(LOADER_ADDRESS),)
LDIR        := $(BDIR)/loader-objs
LOADER_OBJS := $(addprefix $(LDIR)/,loader/entry.o loader/main.o loader/protocol.o loader/crc32.o \
               loader/line.o uart/uart.o $(BOARD_OBJS) $(PLATFORM_LOADER_OBJS))
LOADER_ELF  := $(BDIR)/loader.elf
LOADER_RAW  := $(BDIR)/loader8.img
BOARD_LOADER := $(LOADER_ELF) $(LOADER_RAW)
loader: $(BOARD_LOADER)                           ## the serial loader (BOARD=raspi3b|raspi4b): loader8.img, loader.elf

$(LOADER_ELF): loader/link.ld $(LOADER_OBJS)
$(LOADER_OBJS): KFLAGS += -mgeneral-regs-only -DLOADER_BOARD='"$(BOARD)"'
# placed where the kernel would be, it moves itself up
$(LOADER_RAW): $(LOADER_ELF)
$(LOADER_RAW): IMAGE_CODE := _loader_load_at
$(LOADER_RAW): IMAGE_END := _loader_load_end
else
loader:
	@echo "make: the $(BOARD) board has no serial loader (the Pi boards have)" >&2; exit 2
endif

# the board's image and, where it has one, its loader
images: kernel $(BOARD_LOADER)

# every object by the one rule of its kind, in each folder objects are
# built into: the loader's, built with flags of its own, apart
OBJS := $(KOBJS) $(OSSEL_OBJS) $(TEST_OBJS) $(PLANT_OBJ) $(LOADER_OBJS)
define object_rules
$(1)/%.o: %.cpp | deps-kernel
	@mkdir -p $$(@D)
	$$(KCXX) $$(KFLAGS) $$(UART_DEFS) -MMD -MP -c $$< -o $$@
$(1)/%.o: %.S | deps-kernel
	@mkdir -p $$(@D)
	$$(KCXX) $$(AFLAGS) -MMD -MP -c $$< -o $$@
endef
$(foreach d,$(BDIR) $(LDIR),$(eval $(call object_rules,$(d))))
# and every ELF by the one rule: its objects by its link script, which
# includes the board's memory map
$(IMAGES) $(LOADER_ELF): $(BDIR)/board.ld | deps-kernel
	$(KLD) -T $(filter %/link.ld,$^) -L $(BDIR) $(LOADER_DEFSYM) $(IMAGE_LDFLAGS) -nostdlib --nmagic -o $@ $(filter %.o,$^)
# and every raw image by the one rule, from its ELF
elf_symbol = $$(llvm-nm $(1) | awk '$$3 == "$(2)" { print $$1 }')
$(KERNEL_RAW) $(LOADER_RAW): $(ARM64_IMAGE) | deps-inspect
	llvm-objcopy -O binary $(filter %.elf,$^) $@.raw
	$(ARM64_IMAGE) $(call elf_symbol,$(filter %.elf,$^),$(IMAGE_CODE)) \
		$(call elf_symbol,$(filter %.elf,$^),$(IMAGE_END)) $@.raw $@
	@rm -f $@.raw
# the board's memory map from its facts: the RAM images go in, from the
# load address to the end of what the kernel may use (ram), and the part
# of it an image's code and data are linked in (code): all of it, or on a
# board whose raw image begins with its arm64 header at the load address
# (BOARD_HEADER_AT_LOAD), all but the header's bytes, whose size
# host/arm64_image.h gives
ARM64_HEADER_SIZE := $(shell sed -nE 's/^inline constexpr size_t ARM64_IMAGE_HEADER_SIZE = ([0-9]+);.*/\1/p' host/arm64_image.h)
ifeq ($(ARM64_HEADER_SIZE),)
$(error host/arm64_image.h gives no ARM64_IMAGE_HEADER_SIZE)
endif
CODE_ADDRESS := $(BOARD_LOAD_ADDRESS)$(if $(BOARD_HEADER_AT_LOAD), + $(ARM64_HEADER_SIZE))
$(BDIR)/board.ld: Makefile $(BOARD_MKS) host/arm64_image.h
	@mkdir -p $(@D)
	@printf '%s\n' '/* the $(BOARD) board'"'"'s, made by make from $(BOARD_MKS) */' 'MEMORY' '{' \
		'	ram (rwx) : ORIGIN = $(BOARD_LOAD_ADDRESS), LENGTH = $(BOARD_IMAGE_END) - $(BOARD_LOAD_ADDRESS)' \
		'	code (rwx) : ORIGIN = $(CODE_ADDRESS), LENGTH = $(BOARD_IMAGE_END) - ($(CODE_ADDRESS))' '}' >$@
# the flags and the board live here: a change to them rebuilds every object
$(OBJS): Makefile $(BOARD_MKS) $(UART_FLAGS)
-include $(OBJS:.o=.d)

# an SD card image for real Pis (docs/boards.md): an MBR disk with one
# FAT32 partition holding the Pis' firmware, their models' device trees,
# config.txt and the kernels, or with LOADER=1 the serial loaders, on a
# card of another name (sdcard-loader), so that neither card replaces the
# other. with no BOARD, one card for every model of every board
# make-sdcard makes cards for, each board's image built by a make of its
# own (build/sdcard.img, at another line speed build/sdcard-BAUD.img);
# with BOARD, the card of that board's alone, in its build folder. the firmware and device trees
# come from Debian's packages for the machine's release (or
# SDCARD_RELEASE), fetched once into SDCARD_CACHE, or from a folder
# (FIRMWARE=DIR), refused before anything is built if it lacks a file;
# SDCARD_IMG puts the card elsewhere
.PHONY: sdcard sdcard-image deps-sdcard
deps-sdcard:
	@scripts/install-deps sdcard
LOADER         ?=
FIRMWARE       ?=
SDCARD_CACHE   ?= $(HOME)/.cache/vantrope/sdcard
SDCARD_RELEASE ?=
SDCARD_NAME    := sdcard$(if $(filter 1,$(LOADER)),-loader)
ifneq ($(LOADER_ADDRESS),)
SDCARD_BOARDS  := $(BOARD)
SDCARD_IMG     ?= $(BDIR)/$(SDCARD_NAME).img
SDCARD_KERNEL  := $(BDIR)/$(if $(filter 1,$(LOADER)),loader8.img,kernel8.img)
# the board's image built, and named for make-sdcard's command line
sdcard-image:
	@$(MAKE) --no-print-directory $(SDCARD_KERNEL) >&2
	@echo --kernel $(SDCARD_KERNEL)
else ifeq ($(origin BOARD),file)
# asked only when the card is made
SDCARD_BOARDS   = $(shell scripts/make-sdcard --boards)
SDCARD_IMG     ?= $(BUILD)/$(SDCARD_NAME)$(call baud_suffix,$(BAUD)).img
endif
SDCARD_ARGS     = $(addprefix --board ,$(SDCARD_BOARDS)) $(if $(FIRMWARE),--firmware $(FIRMWARE))
ifneq ($(LOADER_ADDRESS)$(filter file,$(origin BOARD)),)
sdcard: | deps-sdcard                             ## an SD card image for real Pis: every Pi 3 and 4 model's (build/sdcard.img), or BOARD=raspi3b|raspi4b's (LOADER=1, BAUD=, FIRMWARE=DIR)
	@scripts/make-sdcard --check $(SDCARD_ARGS)
	@images=$$(for b in $(SDCARD_BOARDS); do $(MAKE) --no-print-directory BOARD=$$b sdcard-image || exit 1; done) && \
		scripts/make-sdcard $(SDCARD_ARGS) $$images --out $(SDCARD_IMG) --cache $(SDCARD_CACHE) \
		$(if $(SDCARD_RELEASE),--release $(SDCARD_RELEASE))
else
sdcard:
	@echo "make: the $(BOARD) board has no SD card (the Pi boards have; with no BOARD, one for them all)" >&2; exit 2
endif

# one make at a time builds each board's objects
kernels:                                          ## every board's image and loader, and the test images
	@for b in $(BOARDS); do $(MAKE) --no-print-directory BOARD=$$b images || exit 1; done
	@$(MAKE) --no-print-directory BOARD=virt test-images

# the host tree $(1) with the CMake options $(2), for the images in $(BUILD)
cmake_configure = cmake -S . -B $(1) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	-DVT_KERNEL_ELF=$(abspath $(BUILD))/kernel.elf -DVT_FULL_SCAN_ELF=$(abspath $(BUILD))/kernel_full_scan.elf \
	-DVT_TRUNCATE_CHECK_ELF=$(abspath $(BUILD))/truncate_check.elf \
	-DVT_OSSEL_OBJECT=$(abspath $(BUILD))/ossel_demo.o -DVT_FIRMWARE_BIN=$(abspath $(BUILD))/firmware.bin -DVT_IMAGES_DIR=$(abspath $(BUILD)) $(2) >/dev/null
CMAKE_CONFIGURE := $(call cmake_configure,$(HOSTDIR))

host: | deps-test                                 ## build the host tools and tests (CMake)
	@$(CMAKE_CONFIGURE)
	@cmake --build $(HOSTDIR)

# what the vtcon target builds: vtcon, and for make debug what it runs beside
HOST_PROGRAMS := vtcon
vtcon: | deps-run                                 ## build the console client alone
	@$(CMAKE_CONFIGURE)
	@cmake --build $(HOSTDIR) --target $(HOST_PROGRAMS)

run: kernel vtcon $(if $(filter gtk,$(DISPLAY_KIND)),deps-gui) ## boot in QEMU with vtcon on this terminal (BOARD=, MACHINE=, EL=, SMP=, GUI=1|vnc)
	$(BUILD)/vtcon --board $(BOARD) $(if $(MACHINE),--machine $(MACHINE)) --kernel $(BDIR)/kernel.elf \
		$(if $(EL),--el $(EL)) $(if $(SMP),--smp $(SMP)) --display $(DISPLAY_KIND)

# the kernel sent over the serial line to the board's loader: a real board
# running loader8.img on DEV, at the speed both are built for (BAUD), or
# without DEV the loader booted in QEMU
load: kernel loader vtcon                         ## send the kernel to the serial loader (BOARD=raspi3b|raspi4b, DEV=/dev/ttyUSB0, BAUD=, MACHINE=)
	$(BUILD)/vtcon --board $(BOARD) $(if $(DEV),--attach $(DEV) $(if $(LINE_BAUD),--baud $(LINE_BAUD)),--kernel \
		$(BDIR)/loader8.img $(if $(MACHINE),--machine $(MACHINE))) --load $(BDIR)/kernel.elf

# beside vtcon, the gdb extension's vtfault and vttris, and vtjob, which
# gives gdb the terminal: a Ctrl-C in gdb reaches neither make nor the script
debug: HOST_PROGRAMS += vtfault vtjob vttris
debug: kernel vtcon | deps-debug                  ## boot halted under gdb-multiarch (BOARD=, MACHINE=, GDB_PORT=, GDB_ARGS=)
	@BOARD=$(BOARD) MACHINE=$(MACHINE) EL=$(EL) SMP=$(SMP) VTCON=$(BUILD)/vtcon scripts/debug $(BDIR)/kernel.elf

tour: kernel host | deps-debug                    ## the pictures and excerpts of docs/tour.md, made by gdb over virt's image
	@[ "$(BOARD)" = virt ] || { echo "tour: the tour is virt's image, not $(BOARD)'s" >&2; exit 2; }
	@VTCON=$(BUILD)/vtcon scripts/tour $(BDIR)/kernel.elf docs/tour docs/tour.md

# the image as the tools see it; pipe into less
objdump: kernel | deps-inspect                    ## disassemble the image, source lines between
	@llvm-objdump -d -S --no-show-raw-insn $(BDIR)/kernel.elf

nm: kernel | deps-inspect                         ## the image's symbols, by address, with sizes
	@llvm-nm -n -S $(BDIR)/kernel.elf

readelf: kernel | deps-inspect                    ## the image's headers, segments, sections and symbols
	@llvm-readelf -h -l -S -s $(BDIR)/kernel.elf

# as many at once as the machine has cores: each test tells ctest the
# cores it keeps busy (cmake/tests.cmake). after the run, the tests it
# skipped, each with its reason (scripts/run-ctest)
TEST_JOBS ?= $(shell nproc)
test: kernels host                                ## run every test (TEST_JOBS=N at once, default the cores)
	scripts/run-ctest $(HOSTDIR) --output-on-failure -j$(TEST_JOBS)

# the host side built again, in a tree of its own (its vtcon is
# $(SANDIR)/vtcon), under AddressSanitizer and UBSan, without the fuzz
# targets (sanitized in both trees) and the benchmarks, and every test of
# host code run against it: all but those whose subject is the image under
# QEMU (labelled image), whose host code is the harness the others run. the sanitizers
# write their reports to files, so that one from a program whose test
# never looked at its exit status still fails the run
SANDIR  := $(BUILD)/sanitize
SANITIZE_OPTIONS := ASAN_OPTIONS=log_path=$(abspath $(SANDIR))/reports/asan:detect_leaks=1 \
	UBSAN_OPTIONS=log_path=$(abspath $(SANDIR))/reports/ubsan:print_stacktrace=1:halt_on_error=1

test-sanitize: kernels | deps-test                ## run the tests of host code under AddressSanitizer and UBSan
	@$(call cmake_configure,$(SANDIR)/host,-DVT_SANITIZE=ON)
	@cmake --build $(SANDIR)/host
	@rm -rf $(SANDIR)/reports && mkdir -p $(SANDIR)/reports
	@# its vtcon finds the images beside it, as build/vtcon does
	@ln -sfn ../kernel.elf $(SANDIR)/kernel.elf && ln -sfn ../raspi3b $(SANDIR)/raspi3b
	$(SANITIZE_OPTIONS) scripts/run-ctest $(SANDIR)/host --output-on-failure -j$(TEST_JOBS) -LE '^image$$'
	@if [ -n "$$(ls $(SANDIR)/reports)" ]; then \
		echo "test-sanitize: the sanitizers reported:" >&2; cat $(SANDIR)/reports/* >&2; exit 1; fi

# this commit as a newcomer on Debian 13 has it: a fresh root of the
# release with make and git, and the README's commands in it
test-debian13: | deps-distro                      ## make run and make test in a fresh Debian 13 root (as root)
	scripts/distro-test debian13

# a crash is written into the target's regression inputs, to be kept
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := fuzz_shell fuzz_render fuzz_ppm_stream fuzz_loader fuzz_loader_link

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

bench: kernels host                               ## time the renderer on the host, and the kernel under QEMU; count a frame's instructions, host and AArch64
	$(HOSTDIR)/tests/bench/bench_ossel
	$(HOSTDIR)/tests/bench/bench_qemu
	tests/bench/instructions_per_frame $(HOSTDIR)/tests/bench/frame_loop >$(HOSTDIR)/tests/bench/host_instructions
	@cat $(HOSTDIR)/tests/bench/host_instructions
	$(HOSTDIR)/tests/bench/target_instructions $(HOSTDIR)/tests/bench/host_instructions \
		$(BUILD)/kernel.elf $(BUILD)/kernel_full_scan.elf

# the layout .clang-format writes down, of every C and C++ source
FORMAT_FILES = git ls-files -z '*.cpp' '*.h'

format: | deps-format                             ## lay out the C and C++ sources as .clang-format says
	@$(FORMAT_FILES) | xargs -0 clang-format -i

format-check: | deps-format                       ## fail where make format would change a line
	@$(FORMAT_FILES) | xargs -0 clang-format --dry-run -Werror

# the host sources through their compile database, the kernel's with the
# kernel's flags, each board's (those written in C++); with LINT_SINCE (a
# commit), only the sources changed since, those that read a changed
# header, and after a change to the build those whose compile command it
# changed (scripts/lint)
LINT_SINCE ?=
KERNEL_SOURCES = $(sort $(wildcard $(patsubst $(BDIR)/%.o,%.cpp,$(filter-out %/ossel_demo.o,$(KOBJS)) $(OSSEL_OBJS))))
# the host tree $(1) with its compile database; scripts/lint configures
# LINT_SINCE's tree by that commit's own, to compare the two
lint_configure = $(call cmake_configure,$(1),-DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
lint: | deps-lint                                 ## clang-tidy's checks of .clang-tidy over every source (LINT_SINCE=COMMIT: what changed)
	@$(call lint_configure,$(HOSTDIR))
	@scripts/lint $(HOSTDIR) $(LINT_SINCE)

.PHONY: lint-kernel
LINT_FILES ?=
KERNEL_LINT = $(if $(LINT_FILES),$(filter $(LINT_FILES),$(KERNEL_SOURCES)),$(KERNEL_SOURCES))
lint-kernel: $(UART_FLAGS)
	$(if $(KERNEL_LINT),clang-tidy --quiet $(KERNEL_LINT) -- $(filter-out -Werror,$(KFLAGS)) $(UART_DEFS))

clean:                                            ## remove build output
	rm -rf $(BUILD)
