// The three PTX modules of the og_ kernels, carried in the program as
// NUL-terminated text (generated from tester/worker/kernels/*.ptx at build
// time). The sm_52 module holds the 13 base kernels, sm_70 adds the tensor
// and half-precision gemm kernels, sm_80 the asynchronous-copy gemm.
#pragma once

extern const char kPtxSm52[];
extern const char kPtxSm70[];
extern const char kPtxSm80[];
