#include "library_call.h"

std::mutex& library_lock() {
  static std::mutex lock;
  return lock;
}
