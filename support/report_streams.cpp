/*
 * Hands out references to the process-wide std::cout and std::cerr.
 */
#include "report_streams.h"

#include <iostream>

std::ostream& report_out() {
  return std::cout;
}
std::ostream& report_err() {
  return std::cerr;
}
