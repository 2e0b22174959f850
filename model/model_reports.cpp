/*
 * Keeps one set of report targets per thread; a scope swaps in its own and restores the earlier
 * set when destroyed, so nested scopes must end in reverse order.
 */
#include "model_reports.h"

#include <iostream>

#include "settings.h"

namespace {
thread_local model_reports current{&std::cout, &std::cerr, std::nullopt};
}  // namespace

int model_reports::reports() const {
  // Read at each call, so an unset level follows later changes of verbose.
  return level.value_or(verbose);
}

const model_reports& current_model_reports() {
  return current;
}

model_reports_scope::model_reports_scope(std::ostream& out, std::ostream& err,
                                         std::optional<int> level)
    : before_(current) {
  current = model_reports{&out, &err, level};
}

model_reports_scope::~model_reports_scope() {
  current = before_;
}
