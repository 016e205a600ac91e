// a Pi kernel's fault line as it came: build/raspi3b/kernel_plant.elf
// booted through qemu_start at EL3, Ctrl-C sent (a store where nothing is,
// tests/target/plant_fault.h), everything after the prompt read. its
// values are the ones that image had; the tests that read it check the
// reading, not the image
#pragma once
#include <string>

inline const std::string RECORDED_FAULT_LINE =
	"\r\nvantrope: fault 4 ESR 96000050 ELR 84208 FAR c0000000 SP 19a6c0 FP 19a6c0 LR 841b8\r\n";
