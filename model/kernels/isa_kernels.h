// The kernel layouts that each instruction-set file provides; the layouts
// of an instruction set the build or the processor lacks are empty.
#pragma once

#include "kernel_set.h"

kernel_layouts portable_layouts(int N);
kernel_layouts sse2_layouts(int N);
// Only to be called where the processor has AVX2.
kernel_layouts avx2_layouts(int N);
