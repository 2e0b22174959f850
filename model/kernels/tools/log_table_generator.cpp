// Writes trelm_log's table (log_table.h) to the standard output:
//   log_table_generator > model/kernels/log_table.h
#include <cstdio>

#include "log_table_recipe.h"

int main() {
  std::printf(
      "// trelm_log's table, written by model/kernels/tools/log_table_generator from\n"
      "// log_table_recipe; the test LogTable.MatchesItsRecipe checks it. Do not edit.\n"
      "#pragma once\n\n#include \"log_table_recipe.h\"\n\n");
  double hi = 0, lo = 0;
  log_ln2_recipe(hi, lo);
  std::printf("inline constexpr double kLogLn2Hi = %a;\n", hi);
  std::printf("inline constexpr double kLogLn2Lo = %a;\n\n", lo);
  std::printf("alignas(64) inline constexpr log_table_entry kLogTable[kLogTableSize] = {\n");
  for (int i = 0; i < kLogTableSize; ++i) {
    const log_table_entry e = log_table_recipe(i);
    std::printf("    {%a, %a, %a, 0.0},\n", e.r, e.log_hi, e.log_lo);
  }
  std::printf("};\n");
  return 0;
}
