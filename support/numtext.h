// Numbers: the 80-bit extended arithmetic the converter computes in, with
// its faults noted for the end of the statement, the display form of a
// number, reading a number from text, and the 16-bit integer arithmetic.
#ifndef ISOCONV_SUPPORT_NUMTEXT_H_
#define ISOCONV_SUPPORT_NUMTEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace isoconv {

// Every value and intermediate result: the x87 extended format.
using Number = long double;

// Sets the numeric environment afresh: round to nearest, a 64-bit
// significand, every floating-point exception masked (never trapped) and no
// status flag set.
void SetNumericEnvironment();

// Arithmetic steps of the converter's statements, each rounded to a 64-bit
// significand. A fault is noted with NoteFloatFault the moment the step makes
// it (overflow: Overflow; division by zero, and an invalid division such as
// 0 / 0: DivisionByZero; any other invalid operation: BadArgument), the flags
// are cleared, and the statement runs on to its CheckFloatFault. The value of
// a faulting step is meaningless.
Number Add(Number a, Number b);
Number Subtract(Number a, Number b);
Number Multiply(Number a, Number b);
Number Divide(Number a, Number b);

// Stores `value` into a single-precision variable, rounding to nearest,
// ties to even; a value that rounds beyond the largest finite float notes
// Overflow. A tiny value becomes subnormal or 0 without notice.
float StoreSingle(Number value);

// The largest whole number not above `value`, with no range limit. Raises
// nothing; like the other steps it notes the fault of a signalling NaN.
Number FloorNumber(Number value);

// `value` rounded to the nearest 16-bit integer, ties to even. Raises
// Overflow outside -32768 to 32767, for an infinity and for a NaN.
int16_t RoundToInt16(Number value);

// The display form: a sign position (blank or "-") and the digits. A whole
// number below 10^16 shows all its digits; any other value is rounded to 16
// significant digits, in fixed notation from .1 up to 10^16 and in scientific
// notation (1.5E+020, 6.25E-002) outside. Zero of either sign, and a magnitude
// below the smallest normal extended value, is " 0". Raises Overflow for an
// infinity or a NaN.
std::string NumberToText(Number value);

// Writes the display form followed by one blank, as one item of PrintText.
void PrintNumber(Number value);

// The number at the start of `text`, after blanks, tabs and line feeds:
// decimal (sign, at most 18 mantissa digits, exponent letter E or D, power of
// ten within -306 to 306) or a radix form (&H, &O, &Q, &B, or & alone for
// octal; only the digits of its base; a 16-bit pattern read as signed).
// Whatever follows the number is ignored; a text that does not begin with a
// well-formed number in range gives 0. Never fails.
Number TextToNumber(std::string_view text);

// 16-bit integer arithmetic, checked as it is made: a sum, difference or
// product outside -32768 to 32767 raises Overflow; a zero divisor, or a
// quotient outside 16 bits (-32768 / -1), raises DivisionByZero for both the
// division and the remainder. Division truncates toward zero; the remainder
// takes the sign of the dividend.
int16_t IntAdd(int16_t a, int16_t b);
int16_t IntSubtract(int16_t a, int16_t b);
int16_t IntMultiply(int16_t a, int16_t b);
int16_t IntDivide(int16_t a, int16_t b);
int16_t IntRemainder(int16_t a, int16_t b);

}  // namespace isoconv

#endif  // ISOCONV_SUPPORT_NUMTEXT_H_
