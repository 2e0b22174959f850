// Test fixtures for running the kernels on each instruction set in turn.
#pragma once

#include <gtest/gtest.h>

#include "kernel_set.h"

namespace fixtures {

inline const char* isa_name(kernel_isa isa) {
  switch (isa) {
    case kernel_isa::portable:
      return "portable";
    case kernel_isa::sse2:
      return "SSE2";
    case kernel_isa::avx2:
      return "AVX2";
  }
  return "?";
}

// Narrows the kernels' instruction set while it lives; the kernels of a
// model are chosen when its tables are made, so it must outlive them.
class isa_limit {
 public:
  explicit isa_limit(kernel_isa widest) { limit_kernel_isa(widest); }
  isa_limit(const isa_limit&) = delete;
  isa_limit& operator=(const isa_limit&) = delete;
  ~isa_limit() { limit_kernel_isa(kernel_isa::avx2); }
};

// A test run once per instruction set; one that the processor or the build
// lacks reports itself skipped.
class isa_test : public testing::TestWithParam<kernel_isa> {
 protected:
  void SetUp() override {
    if (!kernel_isa_available(GetParam())) {
      GTEST_SKIP() << "the processor or the build has no " << isa_name(GetParam());
    }
  }
};

}  // namespace fixtures
