#include "core/numeric.h"

#include <fpu_control.h>

#include <cfenv>
#include <cstdint>
#include <limits>

#include "dialogue/runtime/runerror.h"

namespace isoconv {

static_assert(std::numeric_limits<float>::is_iec559, "float must be IEEE single precision");

namespace numeric_internal {

void NoteRaisedFlags(int raised, RunErrorNumber invalidFault) {
  if ((raised & FE_INVALID) != 0) {
    NoteFloatFault(invalidFault);
  } else if ((raised & FE_DIVBYZERO) != 0) {
    NoteFloatFault(DivisionByZero);
  } else {
    NoteFloatFault(Overflow);
  }
  std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace numeric_internal

void SetNumericEnvironment() {
  // All exceptions masked (faults are read from the flags, never trapped),
  // a 64-bit significand and round to nearest.
  const fpu_control_t control = _FPU_DEFAULT;
  _FPU_SETCW(control);
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
}

int16_t IntAdd(int16_t a, int16_t b) {
  const int sum = a + b;
  if (sum < INT16_MIN || sum > INT16_MAX) RaiseError(Overflow);
  return static_cast<int16_t>(sum);
}

int16_t IntSubtract(int16_t a, int16_t b) {
  const int difference = a - b;
  if (difference < INT16_MIN || difference > INT16_MAX) RaiseError(Overflow);
  return static_cast<int16_t>(difference);
}

int16_t IntMultiply(int16_t a, int16_t b) {
  const int product = a * b;
  if (product < INT16_MIN || product > INT16_MAX) RaiseError(Overflow);
  return static_cast<int16_t>(product);
}

int16_t IntDivide(int16_t a, int16_t b) {
  // -32768 / -1 has a quotient outside 16 bits: a division fault, like 0.
  if (b == 0 || (a == INT16_MIN && b == -1)) RaiseError(DivisionByZero);
  return static_cast<int16_t>(a / b);
}

int16_t IntRemainder(int16_t a, int16_t b) {
  if (b == 0 || (a == INT16_MIN && b == -1)) RaiseError(DivisionByZero);
  return static_cast<int16_t>(a % b);
}

}  // namespace isoconv
