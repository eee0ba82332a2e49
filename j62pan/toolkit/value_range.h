// Value arithmetic of the faders and the circular slider, safe over any int range (the caller
// may give INT_MIN..INT_MAX, and SBM_SETPOS stores values unclamped): nothing overflows, and a
// result outside [minimum, maximum] lands at the nearer end.
#pragma once

namespace tyx {

// value + delta in 64 bits, then clamped: below the minimum it becomes the minimum, else above
// the maximum the maximum. A step from outside the range thus lands at its nearer end.
inline int StepWithin(int value, long long delta, int minimum, int maximum) {
  const long long v = static_cast<long long>(value) + delta;
  if (v < minimum) return minimum;
  if (v > maximum) return maximum;
  return static_cast<int>(v);
}

// A value computed in double precision, clamped to [minimum, maximum] before it is truncated
// toward zero to an int (a NaN gives the minimum).
inline int TruncWithin(double value, int minimum, int maximum) {
  if (!(value > minimum)) return minimum;
  if (value >= maximum) return maximum;
  return static_cast<int>(value);
}

// maximum - minimum without overflow.
inline double Span(int minimum, int maximum) {
  return static_cast<double>(maximum) - static_cast<double>(minimum);
}

} // namespace tyx
