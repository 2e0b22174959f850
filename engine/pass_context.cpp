/*
 * Abandons training by an exception carrying status 0, not a failure's.
 */
#include "pass_context.h"

#include "fatal.h"

void throw_training_cancelled() {
  throw fatal_stop{0};
}
