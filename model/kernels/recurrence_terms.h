// The terms of the scaled recurrences, written once for a double or a
// register of doubles: every kernel builds its values from these, in the
// order of the model's reference passes.
#pragma once

namespace {

// out * (trans * x): one transition's share of a forward or backward value.
template <class V>
[[gnu::always_inline]] inline V weigh(V out, V trans, V x) {
  return out * (trans * x);
}

// w * a * b / end: a transition posterior, w the product of the output and
// the transition probability, a and b the forward and backward values.
template <class V>
[[gnu::always_inline]] inline V posterior(V w, V a, V b, V end) {
  return w * a * b / end;
}

}  // namespace
