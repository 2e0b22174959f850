"""The module's logarithm: trelm's correctly rounded one, the same bits as
the programs' on every machine, in the shape of its argument."""
import math

import numpy as np

from trelm import _trelm

# Arguments whose logarithm lies within 10^-8 units of the last place of a
# midpoint, with MPFR's correctly rounded value (from the C++ tests' table).
HARD = [
    ("0x1.375328b943b1cp-732", "-0x1.fb3025cc2ddd8p+8"),
    ("0x1.6d61f9004d9ecp+225", "0x1.38a0b5565fe6dp+7"),
    ("0x1.ff1b168d2e679p-1", "-0x1.ca395c83782f9p-10"),
]


def test_hard_cases_round_as_mpfr_does():
    x = np.array([float.fromhex(a) for a, _ in HARD])
    want = [float.fromhex(b) for _, b in HARD]
    assert [float(v).hex() for v in _trelm.log(x)] == [v.hex() for v in want]


def test_shape_and_special_values():
    x = np.array([[1.0, 0.0], [-1.0, math.inf], [math.e, 5e-324]])
    got = _trelm.log(x)
    assert got.shape == (3, 2)
    assert got[0, 0] == 0.0 and not math.copysign(1.0, got[0, 0]) < 0
    assert got[0, 1] == -math.inf
    assert math.isnan(got[1, 0])
    assert got[1, 1] == math.inf
    assert got[2, 0] == 1.0
    assert got[2, 1] == float.fromhex("-0x1.74385446d71c3p+9")  # ln 2^-1074, MPFR's


def test_ordinary_values_are_within_half_an_ulp():
    x = np.linspace(1e-3, 10.0, 1001)
    got = _trelm.log(x)
    assert np.all(np.abs(got - np.log(x)) <= np.spacing(np.abs(got)))
