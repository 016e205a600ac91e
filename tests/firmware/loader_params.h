// the parameter block at the end of loader.bin: the tests fill it in from
// the image's symbols before each boot. loader.S reads it at these offsets.
#pragma once

#define LOADER_MAGIC 0x315244414f4c5456   // "VTLOADR1"
#define LOADER_RANGES 3                   // patterned ranges, plus a closing zero pair
// where the tests place it in the board's RAM: 2 KiB aligned, clear of the image
#define LOADER_OFFSET 0x800000
#define LOADER_VECTORS 0x800   // offset of its exception vectors, wait loops all

#define LP_MAGIC 0
#define LP_ENTRY 8
#define LP_PATTERN 16
#define LP_CORES 24
#define LP_REGS 32
#define LP_EL2_TRAPS 64
#define LP_RANGES 72
#define LP_SIZE (LP_RANGES + 16 * (LOADER_RANGES + 1))

#ifndef __ASSEMBLER__
#include <cstddef>
#include <cstdint>

struct loader_range {
	uint64_t start;   // first patterned byte, 8-aligned
	uint64_t end;     // first byte after, 8-aligned; 0 closes the list
};

struct loader_params {
	uint64_t magic = LOADER_MAGIC;
	uint64_t entry = 0;      // where every started core goes in the end
	uint64_t pattern = 0;    // doubleword stored over each range
	uint64_t cores = 1;      // cores running in the end; >1 means PSCI CPU_ON (EL1/EL2 only)
	uint64_t regs[4] = {};   // x0..x3 at the jump; regs[0] is also the secondaries' x0
	// nonzero: at EL2 or EL3, EL2's controls left trapping what EL1 uses,
	// as a firmware that never set them might (CNTHCTL_EL2 0: EL1's
	// physical counter and timer; CPTR_EL2's TFP and TCPAC: FP, SIMD and
	// CPACR_EL1), CNTVOFF_EL2 this value; from EL3 the entry is then made
	// at EL2, non-secure, AArch64, D, A, I and F masked
	uint64_t el2_traps = 0;
	loader_range ranges[LOADER_RANGES + 1] = {};
};

static_assert(offsetof(loader_params, entry) == LP_ENTRY);
static_assert(offsetof(loader_params, pattern) == LP_PATTERN);
static_assert(offsetof(loader_params, cores) == LP_CORES);
static_assert(offsetof(loader_params, regs) == LP_REGS);
static_assert(offsetof(loader_params, el2_traps) == LP_EL2_TRAPS);
static_assert(offsetof(loader_params, ranges) == LP_RANGES);
static_assert(sizeof(loader_params) == LP_SIZE);
#endif
