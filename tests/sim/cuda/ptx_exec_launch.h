// A kernel launch run on the PTX interpreter in place of the kernel's CPU
// emulation (configuration key exec=ptx). The driver's protocol stays the
// same: blocks sit on SMs as sm_of_block says, a work-queue kernel's
// blocks get their slots in the driver's order (its atomic add on Ctl.next
// is answered from that hand-out), and the injected faults act as they do
// on the emulations.
#pragma once

#include "tests/sim/cuda/emu.h"
#include "tests/sim/cuda/kernel_table.h"
#include "tests/sim/cuda/ptx_exec_program.h"

namespace simcuda {

// Runs the whole launch; failures become the launch's pending error and a
// line in the call log naming what the kernel did wrong.
void run_ptx_launch(Launch& launch, const ptx::KernelProgram& kernel, const KernelSignature& signature);

}  // namespace simcuda
