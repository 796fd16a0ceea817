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

// Sets the numeric environment afresh: round to nearest, no fault flags set.
void SetNumericEnvironment();

// Arithmetic steps of the converter's statements, each rounded to a 64-bit
// significand. A fault (overflow, division by zero, invalid operation) is
// noted with NoteFloatFault and the statement runs on to its check.
Number Add(Number a, Number b);
Number Subtract(Number a, Number b);
Number Multiply(Number a, Number b);
Number Divide(Number a, Number b);

// Stores `value` into a single-precision variable, rounding to nearest;
// a value too large for it notes Overflow.
float StoreSingle(Number value);

// The largest whole number not above `value`. Raises nothing.
Number FloorNumber(Number value);

// `value` rounded to the nearest 16-bit integer, ties to even. Raises
// Overflow outside -32768 to 32767, for an infinity and for a NaN.
int16_t RoundToInt16(Number value);

// The display form: a sign position (blank or "-") and up to 16 significant
// digits in fixed or scientific notation. Raises Overflow for an infinity or
// a NaN.
std::string NumberToText(Number value);

// Writes the display form followed by one blank, as one item of PrintText.
void PrintNumber(Number value);

// The number at the start of `text` (decimal, or &H, &O, &Q, &B and & radix
// forms); 0 when the text does not begin with one. Never fails.
Number TextToNumber(std::string_view text);

// 16-bit integer arithmetic, checked as it is made: a result outside -32768
// to 32767 raises Overflow; a zero divisor raises DivisionByZero. Division
// truncates toward zero; the remainder takes the sign of the dividend.
int16_t IntAdd(int16_t a, int16_t b);
int16_t IntSubtract(int16_t a, int16_t b);
int16_t IntMultiply(int16_t a, int16_t b);
int16_t IntDivide(int16_t a, int16_t b);
int16_t IntRemainder(int16_t a, int16_t b);

}  // namespace isoconv

#endif  // ISOCONV_SUPPORT_NUMTEXT_H_
