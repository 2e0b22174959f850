#include "log_reference.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// The most fraction limbs of a value.
constexpr int kMaxLimbs = 32;

// A non-negative fixed-point value: m[F] is the integer limb, m[0 .. F - 1]
// the fraction, least significant first; the value is M * 2^(-64 F).
struct fixed {
  u64 m[kMaxLimbs + 1] = {};
};

// A signed value with a bound on its error, in units of 2^(-64 F).
struct estimate {
  bool negative = false;
  fixed magnitude;
  u64 error = 0;
};

bool is_zero(const fixed& a, int F) {
  for (int k = 0; k <= F; ++k) {
    if (a.m[k] != 0) return false;
  }
  return true;
}

// -1, 0 or 1 as a < b, a == b, a > b.
int compare(const fixed& a, const fixed& b, int F) {
  for (int k = F; k >= 0; --k) {
    if (a.m[k] != b.m[k]) return a.m[k] < b.m[k] ? -1 : 1;
  }
  return 0;
}

fixed add(const fixed& a, const fixed& b, int F) {
  fixed c;
  u64 carry = 0;
  for (int k = 0; k <= F; ++k) {
    const u128 t = static_cast<u128>(a.m[k]) + b.m[k] + carry;
    c.m[k] = static_cast<u64>(t);
    carry = static_cast<u64>(t >> 64);
  }
  return c;
}

// a - b; requires a >= b.
fixed subtract(const fixed& a, const fixed& b, int F) {
  fixed c;
  u64 borrow = 0;
  for (int k = 0; k <= F; ++k) {
    const u64 d = a.m[k] - b.m[k];
    const u64 next = (a.m[k] < b.m[k]) || (d < borrow) ? 1 : 0;
    c.m[k] = d - borrow;
    borrow = next;
  }
  return c;
}

fixed from_integer(u64 n) {
  fixed a;
  a.m[0] = n;
  return a;
}

// a * 2^(64 F): n as a value.
fixed integer_value(u64 n, int F) {
  fixed a;
  a.m[F] = n;
  return a;
}

// num / den truncated; requires den > 0.
fixed ratio(u64 num, u64 den, int F) {
  fixed a;
  a.m[F] = num / den;
  u64 rem = num % den;
  for (int k = F - 1; k >= 0; --k) {
    const u128 t = static_cast<u128>(rem) << 64;
    a.m[k] = static_cast<u64>(t / den);
    rem = static_cast<u64>(t % den);
  }
  return a;
}

// a * b truncated to F fraction limbs; requires a product below 2^64.
fixed multiply(const fixed& a, const fixed& b, int F) {
  u64 p[2 * kMaxLimbs + 2] = {};
  for (int i = 0; i <= F; ++i) {
    u64 carry = 0;
    for (int j = 0; j <= F; ++j) {
      const u128 t = static_cast<u128>(a.m[i]) * b.m[j] + p[i + j] + carry;
      p[i + j] = static_cast<u64>(t);
      carry = static_cast<u64>(t >> 64);
    }
    p[i + F + 1] = carry;
  }
  fixed c;
  for (int k = 0; k <= F; ++k) c.m[k] = p[k + F];
  return c;
}

// a / d truncated; requires d > 0.
fixed divide(const fixed& a, u64 d, int F) {
  fixed c;
  u64 rem = 0;
  for (int k = F; k >= 0; --k) {
    const u128 t = (static_cast<u128>(rem) << 64) | a.m[k];
    c.m[k] = static_cast<u64>(t / d);
    rem = static_cast<u64>(t % d);
  }
  return c;
}

// a * n; requires a product below 2^64.
fixed scale(const fixed& a, u64 n, int F) {
  fixed c;
  u64 carry = 0;
  for (int k = 0; k <= F; ++k) {
    const u128 t = static_cast<u128>(a.m[k]) * n + carry;
    c.m[k] = static_cast<u64>(t);
    carry = static_cast<u64>(t >> 64);
  }
  return c;
}

// 2 atanh(num / den) for num < den / 5 (so that the terms fall by at least
// 25 times), with the bound of its error: s = num / den and s^2 lose at most
// 1 and 3 units, term k (s^(2k+1)) at most 4k + 1, its quotient one more;
// the terms left out once a term is zero add up to less than 2 units.
fixed twice_atanh(u64 num, u64 den, int F, u64& error) {
  const fixed s = ratio(num, den, F);
  const fixed s2 = multiply(s, s, F);
  fixed term = s;
  fixed sum = s;
  u64 terms = 1;
  for (u64 k = 1; !is_zero(term, F); ++k) {
    term = multiply(term, s2, F);
    sum = add(sum, divide(term, 2 * k + 1, F), F);
    ++terms;
  }
  error = 2 * (4 * (terms + 2) * (terms + 2));
  return add(sum, sum, F);
}

struct ln2_value {
  fixed value;
  u64 error;
};

ln2_value ln2_at(int F) {
  ln2_value v;
  v.value = twice_atanh(1, 3, F, v.error);
  return v;
}

// ln 2 at F fraction limbs; those of the loop are computed once.
ln2_value ln2(int F) {
  switch (F) {
    case 3: {
      static const ln2_value v = ln2_at(3);
      return v;
    }
    case 6: {
      static const ln2_value v = ln2_at(6);
      return v;
    }
    case 12: {
      static const ln2_value v = ln2_at(12);
      return v;
    }
    case 24: {
      static const ln2_value v = ln2_at(24);
      return v;
    }
    case kMaxLimbs: {
      static const ln2_value v = ln2_at(kMaxLimbs);
      return v;
    }
    default:
      return ln2_at(F);
  }
}

// The sum of two signed magnitudes.
void add_signed(estimate& to, bool negative, const fixed& b, int F) {
  if (to.negative == negative) {
    to.magnitude = add(to.magnitude, b, F);
  } else if (compare(to.magnitude, b, F) >= 0) {
    to.magnitude = subtract(to.magnitude, b, F);
  } else {
    to.magnitude = subtract(b, to.magnitude, F);
    to.negative = negative;
  }
}

// ln x = e ln 2 + ln y with x = Y 2^k, Y an integer of 53 bits and y = Y /
// 2^q within [sqrt(1/2), sqrt(2)], e = k + q.
estimate log_estimate(double x, int F) {
  const u64 bits = std::bit_cast<u64>(x);
  u64 Y = bits & ((u64{1} << 52) - 1);
  int k;
  if ((bits >> 52) == 0) {  // subnormal: normalise the integer
    const int shift = std::countl_zero(Y) - 11;
    Y <<= shift;
    k = -1074 - shift;
  } else {
    Y |= u64{1} << 52;
    k = static_cast<int>(bits >> 52) - 1075;
  }
  const bool above = static_cast<u128>(Y) * Y > static_cast<u128>(1) << 105;
  const int q = above ? 53 : 52;
  const u64 one = u64{1} << q;
  const int e = k + q;

  estimate v;
  u64 series_error = 0;
  const fixed series = twice_atanh(Y >= one ? Y - one : one - Y, Y + one, F, series_error);
  v.negative = Y < one;
  v.magnitude = series;
  const u64 n = static_cast<u64>(e < 0 ? -e : e);
  if (n != 0) {
    const ln2_value l = ln2(F);
    add_signed(v, e < 0, scale(l.value, n, F), F);
    v.error = series_error + n * l.error + 2;
  } else {
    v.error = series_error + 2;
  }
  return v;
}

// The double nearest to the value (ties to even); the value is not zero.
double nearest(bool negative, const fixed& a, int F) {
  int top = F;
  while (a.m[top] == 0) --top;
  const int bit = 63 - std::countl_zero(a.m[top]) + 64 * top;  // leading bit
  // bit b of the whole number.
  auto bit_at = [&](int b) -> u64 { return b < 0 ? 0 : (a.m[b / 64] >> (b % 64)) & 1; };
  u64 mantissa = 0;
  for (int b = bit; b > bit - 53; --b) mantissa = (mantissa << 1) | bit_at(b);
  const int low = bit - 52;  // weight of the mantissa's last bit, 2^(low - 64 F)
  bool sticky = false;
  for (int b = low - 2; b >= 0 && !sticky; --b) sticky = bit_at(b) != 0;
  if (bit_at(low - 1) != 0 && (sticky || (mantissa & 1) != 0)) ++mantissa;
  const double d = std::ldexp(static_cast<double>(mantissa), low - 64 * F);
  return negative ? -d : d;
}

double rounded_within(const estimate& v, int F, bool& sure) {
  const fixed err = from_integer(v.error);
  const fixed below = subtract(v.magnitude, err, F);
  const fixed above = add(v.magnitude, err, F);
  const double a = nearest(v.negative, below, F);
  const double b = nearest(v.negative, above, F);
  sure = a == b;
  return nearest(v.negative, v.magnitude, F);
}

}  // namespace

double reference_log(double x) {
  if (x == 1.0) return 0.0;
  for (const int F : {3, 6, 12, 24, kMaxLimbs}) {
    bool sure = false;
    const double d = rounded_within(log_estimate(x, F), F, sure);
    if (sure || F == kMaxLimbs) return d;
  }
  return 0.0;  // not reached
}

void reference_log_split(double x, int grid_exponent, double& hi, double& lo) {
  constexpr int F = 4;
  estimate v = log_estimate(x, F);
  // The magnitude's multiple of 2^grid_exponent nearest to it.
  fixed steps = v.magnitude;
  for (int g = 0; g < -grid_exponent; ++g) steps = scale(steps, 2, F);
  u64 count = steps.m[F];
  if ((steps.m[F - 1] >> 63) != 0) ++count;
  const fixed multiple = divide(integer_value(count, F), u64{1} << -grid_exponent, F);
  hi = std::ldexp(static_cast<double>(count), grid_exponent);
  if (v.negative) hi = -hi;
  add_signed(v, !v.negative, multiple, F);
  lo = is_zero(v.magnitude, F) ? 0.0 : nearest(v.negative, v.magnitude, F);
}
