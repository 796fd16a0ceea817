#include "support/numtext.h"

#include <fpu_control.h>
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "support/console.h"
#include "support/runerror.h"
#include "support/testing/fake_terminal.h"
#include "support/testing/testing.h"

namespace isoconv {
namespace {

using testkit::RaisedBy;

constexpr Number kInfinity = std::numeric_limits<Number>::infinity();
const Number kNaN = std::numeric_limits<Number>::quiet_NaN();

// The error one statement ends with: its body, then the check that closes it.
uint16_t FaultOf(const std::function<void()>& statement) {
  return RaisedBy([&] {
    statement();
    CheckFloatFault();
  });
}

class NumTextTest : public ::testing::Test {
 protected:
  void SetUp() override { SetNumericEnvironment(); }
};

struct DisplayCase {
  Number value;
  const char* text;
};

TEST_F(NumTextTest, DisplayForm) {
  const DisplayCase cases[] = {
      {0, " 0"},
      {-0.0L, " 0"},
      {7, " 7"},
      {-7, "-7"},
      {-5, "-5"},
      {45, " 45"},
      {100, " 100"},
      {12003, " 12003"},
      {1234567, " 1234567"},
      {12345678, " 12345678"},
      {123456789.0f, " 123456792"},
      {0.5, " .5"},
      {-0.75, "-.75"},
      {1.5, " 1.5"},
      {1.25, " 1.25"},
      {1234.5, " 1234.5"},
      {0.1f, " .1000000014901161"},
      {1.1f, " 1.100000023841858"},
      {0.0625, " 6.25E-002"},
      {-0.0625, "-6.25E-002"},
      {0.001f, " 1.000000047497451E-003"},
      {1e15L, " 1000000000000000"},
      {1e16L - 1, " 9999999999999999"},
      {1e16L, " 1E+016"},
      {18014398509481984.0L, " 1.801439850948198E+016"},
      {1.5e20L, " 1.5E+020"},
      {1e20f, " 1.000000020040877E+020"},
      // Whole numbers from 2^52 on still show every digit below 10^16.
      {9007199254740992.0L, " 9007199254740992"},
      // A fraction with 16 digits before the point is rounded to a whole.
      {1234567890123456.7L, " 1234567890123457"},
      {-1234567890123456.2L, "-1234567890123456"},
      // A rounding that carries into a new leading digit keeps its notation.
      {0.09999999999999999999L, " 1E-001"},
      {9999999999999999.5L, " 10000000000000000"},
      // The edges of fixed notation, and trailing zeros kept without a point.
      {0.1L, " .1"},
      {0.0999755859375L, " 9.99755859375E-002"},
      {32000, " 32000"},
      {1e300L, " 1E+300"},
      {-2.5e-300L, "-2.5E-300"},
      // Below the smallest normal extended value, of either sign, is zero.
      {LDBL_MIN / 2, " 0"},
      {-LDBL_TRUE_MIN, " 0"},
  };
  for (const DisplayCase& c : cases) {
    EXPECT_EQ(NumberToText(c.value), c.text) << "value " << static_cast<double>(c.value);
  }
}

TEST_F(NumTextTest, DisplayFormAtTheEndsOfTheExtendedRange) {
  // Far beyond single precision the exponent takes four digits; making the
  // text must not overflow, nor leave a fault for the next step to find.
  const std::string largest = NumberToText(LDBL_MAX);
  EXPECT_EQ(largest.substr(0, 16), " 1.1897314953572");
  EXPECT_EQ(largest.substr(largest.size() - 6), "E+4932");
  const std::string smallest = NumberToText(-LDBL_MIN);
  EXPECT_EQ(smallest.substr(0, 16), "-3.3621031431120");
  EXPECT_EQ(smallest.substr(smallest.size() - 6), "E-4932");
  EXPECT_EQ(FaultOf([] {
              NumberToText(LDBL_MAX);
              NumberToText(LDBL_MIN);
              NumberToText(1e-4000L);
              Add(1, 1);
            }),
            0);
}

TEST_F(NumTextTest, DisplayFormOfInfinityOrNaNRaisesOverflow) {
  for (Number value : {kInfinity, -kInfinity, kNaN}) {
    EXPECT_EQ(RaisedBy([value] { NumberToText(value); }), Overflow) << static_cast<double>(value);
  }
  // Looking at a NaN leaves no flag for the next step to find.
  EXPECT_EQ(FaultOf([] { Add(1, 1); }), 0);
}

TEST_F(NumTextTest, SingleValuesSurviveTheRoundTrip) {
  // A spread of float bit patterns over every binade, both signs, plus the
  // ends of the range; the fuzz target covers the rest.
  auto check = [](float v) {
    const std::string text = NumberToText(v);
    EXPECT_LE(text.size(), 23u) << text;
    const float back = StoreSingle(TextToNumber(text));
    EXPECT_EQ(back, v) << text;
    EXPECT_FALSE(std::signbit(back) && v == 0) << text;
  };
  for (uint32_t bits = 0; bits < 0x7f800000u; bits += 40009u) {
    check(std::bit_cast<float>(bits));
    check(-std::bit_cast<float>(bits));
  }
  for (float v : {FLT_MAX, -FLT_MAX, FLT_MIN, FLT_TRUE_MIN, -FLT_TRUE_MIN, 1e-38f, 3.0e38f}) {
    check(v);
  }
  EXPECT_EQ(PendingFloatFault(), 0);
}

struct ParseCase {
  std::string_view text;
  Number value;
};

TEST_F(NumTextTest, TextToNumberDecimalForm) {
  using namespace std::string_view_literals;
  const ParseCase cases[] = {
      {"123", 123},
      {" 12", 12},
      {"\t12", 12},
      {"\n12", 12},
      {" \t\n 12", 12},
      {"\r12", 0},
      {"\0"
       "12"sv,
       0},
      {"12AB", 12},
      {"  -12.5E1 rest", -125},
      {"PF12", 0},
      {"", 0},
      {"1.5", 1.5},
      {"-7", -7},
      {"+.5", 0.5},
      {"5.", 5},
      {"1,5", 1},
      {"1.2.3", 1.2L},
      {"- 12", 0},
      {".", 0},
      {"-", 0},
      {"+", 0},
      {"-.E5", 0},
      {"1E5", 100000},
      {"1e5", 100000},
      {"1D2", 100},
      {"1d2", 100},
      {"12E-3", 0.012L},
      {"1.5E+2", 150},
      {".5e1", 5},
      {"1E0005", 100000},
      {"1E", 0},
      {"1E+", 0},
      {"1E 5", 0},
      {"1E-", 0},
      {"123456789012345678", 123456789012345678.0L},
      {"12345678901234567.8", 12345678901234567.8L},
      {"-0.00000000000000001", -1e-17L},
      {"0000000000000000001", 0},
      {"1234567890123456789", 0},
      {"1.234567890123456789", 0},
      {"1E27", 1e27L},
      {"123456789012345678E-27", 123456789012345678e-27L},
      {"1E306", 1e306L},
      {"1E307", 0},
      {"1E-307", 0},
      // The power counts the fraction digits, not the value's magnitude.
      {"10E-307", 0},
      {"1E99999999999999999999", 0},
      {"1E-99999999999999999999", 0},
      {"1E-0000000000000000000000005", 1e-5L},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(TextToNumber(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST_F(NumTextTest, TextToNumberAtThePowerLimits) {
  // Beyond 10^27 a power is the nearest extended value, and the quotient or
  // product is rounded once more: the result is within an ulp or two.
  for (const auto& [text, exact] :
       {std::pair{"1E-306", 1e-306L}, std::pair{"-9E-300", -9e-300L}, std::pair{"0.5E307", 5e306L},
        std::pair{"123456789012345678E288", 1.23456789012345678e305L}}) {
    const Number value = TextToNumber(text);
    EXPECT_LE(std::fabs(value / exact - 1), 2 * LDBL_EPSILON) << text;
  }
}

TEST_F(NumTextTest, TextToNumberRadixForm) {
  const ParseCase cases[] = {
      {"&H1F", 31},
      {"&h1f", 31},
      {"&17", 15},
      {"&O17", 15},
      {"&Q17", 15},
      {"&o17", 15},
      {"&q17", 15},
      {"&B101", 5},
      {"&b101", 5},
      {"&HFFFF", -1},
      {"&H8000", -32768},
      {"&H7FFF", 32767},
      {"&177777", -1},
      {"&H10000", 0},
      {"&B11111111111111111", 0},
      {"&H", 0},
      {"&", 0},
      {"&H1G", 1},
      {"&B102", 2},
      {"&O18", 1},
      {"&18", 1},
      {"&8", 0},
      {"&H-1", 0},
      {"&HABCDEF", 0},
      {"&H00000000000FF", 255},
      {" &H10", 16},
      {"\r&H10", 0},
      {"&Hc0de", -16162},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(TextToNumber(c.text), c.value) << '"' << c.text << '"';
  }
}

struct RoundCase {
  Number value;
  int16_t result;  // when it raises nothing
  uint16_t raised;
};

TEST_F(NumTextTest, RoundToInt16TiesAndLimits) {
  const RoundCase cases[] = {
      {2.5, 2, 0},
      {3.5, 4, 0},
      {-2.5, -2, 0},
      {-3.5, -4, 0},
      {0.5, 0, 0},
      {-0.5, 0, 0},
      {1.5, 2, 0},
      {2.4999, 2, 0},
      {-7.6, -8, 0},
      {32767.4, 32767, 0},
      {32767.5, 0, Overflow},
      {-32768.5, -32768, 0},
      {-32768.6, 0, Overflow},
      {-32769, 0, Overflow},
      {1e10, 0, Overflow},
      {kInfinity, 0, Overflow},
      {-kInfinity, 0, Overflow},
      {kNaN, 0, Overflow},
  };
  for (const RoundCase& c : cases) {
    int16_t result = 0;
    EXPECT_EQ(RaisedBy([&] { result = RoundToInt16(c.value); }), c.raised)
        << static_cast<double>(c.value);
    if (c.raised == 0) {
      EXPECT_EQ(result, c.result) << static_cast<double>(c.value);
    }
  }
  // No flag is left behind for the next step, not even by a NaN.
  EXPECT_EQ(FaultOf([] { Add(1, 1); }), 0);
}

TEST_F(NumTextTest, FloorNumber) {
  const std::pair<Number, Number> cases[] = {
      {-0.5, -1},
      {52.9, 52},
      {53, 53},
      {-53, -53},
      {-1e-30L, -1},
      {0.999999, 0},
      {1e30L, 1e30L},
      {-1e4000L, -1e4000L},
      {4611686018427387904.5L, 4611686018427387904.0L},
      // Halves that round to the even number above or below.
      {2.5, 2},
      {3.5, 3},
      {-2.5, -3},
      {-3.5, -4},
      {0.5, 0},
      {-4611686018427387904.5L, -4611686018427387905.0L},
      {kInfinity, kInfinity},
      {-kInfinity, -kInfinity},
  };
  for (const auto& [value, floor] : cases) {
    EXPECT_EQ(FloorNumber(value), floor) << static_cast<double>(value);
  }
  EXPECT_TRUE(std::signbit(FloorNumber(-0.0L)));
  EXPECT_FALSE(std::signbit(FloorNumber(0.5L)));
  EXPECT_TRUE(std::isnan(FloorNumber(kNaN)));
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_EQ(PendingFloatFault(), 0);
}

struct StoreCase {
  Number value;
  float stored;  // when it notes no fault
  uint16_t fault;
};

TEST_F(NumTextTest, StoreSingle) {
  const Number max = FLT_MAX;
  const Number halfUlp = std::ldexp(1.0L, 103);
  const StoreCase cases[] = {
      {0.1L, 0.1f, 0},
      {123456789, 123456792.0f, 0},
      {max, FLT_MAX, 0},
      {max + halfUlp - 1e20L, FLT_MAX, 0},  // just below the midpoint to 2^128
      {max + halfUlp, 0, Overflow},         // the tie goes to the even 2^128
      {-(max + halfUlp), 0, Overflow},
      {TextToNumber("1E306"), 0, Overflow},
      {-1e39L, 0, Overflow},
      {1e-40L, 1e-40f, 0},  // subnormal, without notice
      {1e-50L, 0, 0},
  };
  for (const StoreCase& c : cases) {
    float stored = -1;
    EXPECT_EQ(FaultOf([&] { stored = StoreSingle(c.value); }), c.fault)
        << static_cast<double>(c.value);
    if (c.fault == 0) {
      EXPECT_EQ(stored, c.stored) << static_cast<double>(c.value);
    }
  }
}

struct FaultCase {
  const char* name;
  std::function<void()> statement;
  uint16_t raised;
};

TEST_F(NumTextTest, FaultsOfArithmetic) {
  const FaultCase cases[] = {
      {"1 / 0", [] { Divide(1, 0); }, DivisionByZero},
      {"-1 / 0", [] { Divide(-1, 0); }, DivisionByZero},
      {"0 / 0", [] { Divide(0, 0); }, DivisionByZero},
      {"inf / inf", [] { Divide(kInfinity, kInfinity); }, DivisionByZero},
      {"max * 2", [] { Multiply(LDBL_MAX, 2); }, Overflow},
      {"max + max", [] { Add(LDBL_MAX, LDBL_MAX); }, Overflow},
      {"-max - max", [] { Subtract(-LDBL_MAX, LDBL_MAX); }, Overflow},
      {"max / 0.5", [] { Divide(LDBL_MAX, 0.5); }, Overflow},
      {"inf - inf", [] { Subtract(kInfinity, kInfinity); }, BadArgument},
      {"inf + -inf", [] { Add(kInfinity, -kInfinity); }, BadArgument},
      {"0 * inf", [] { Multiply(0, kInfinity); }, BadArgument},
      {"1 / 3", [] { Divide(1, 3); }, 0},
      {"underflow to subnormal", [] { Divide(LDBL_MIN, 1e10L); }, 0},
      {"underflow to 0", [] { Multiply(LDBL_TRUE_MIN, 0.25L); }, 0},
      {"inf * 2", [] { Multiply(kInfinity, 2); }, 0},
      // The first fault of a statement decides its error.
      {"1 / 0, then overflow",
       [] {
         Divide(1, 0);
         Multiply(LDBL_MAX, LDBL_MAX);
       },
       DivisionByZero},
      {"overflow, then 1 / 0",
       [] {
         Multiply(LDBL_MAX, LDBL_MAX);
         Divide(1, 0);
       },
       Overflow},
      {"inf - inf, then 1 / 0",
       [] {
         Subtract(kInfinity, kInfinity);
         Divide(1, 0);
       },
       BadArgument},
      {"store overflow, then 0 / 0",
       [] {
         StoreSingle(1e39L);
         Divide(0, 0);
       },
       Overflow},
  };
  for (const FaultCase& c : cases) {
    EXPECT_EQ(FaultOf(c.statement), c.raised) << c.name;
  }
}

TEST_F(NumTextTest, FaultWaitsForTheCheckAndIsClearedOnceNoted) {
  bool ranOn = false;
  uint16_t pendingBeforeCheck = 0;
  EXPECT_EQ(RaisedBy([&] {
              Divide(1, 0);
              EXPECT_EQ(Add(2, 3), 5);
              pendingBeforeCheck = PendingFloatFault();
              ranOn = true;
              CheckFloatFault();
            }),
            DivisionByZero);
  EXPECT_TRUE(ranOn);
  EXPECT_EQ(pendingBeforeCheck, DivisionByZero);
  // The flag went with the noting: the next statement starts clean.
  EXPECT_EQ(FaultOf([] { Add(1, 1); }), 0);
}

TEST_F(NumTextTest, PendingFaultDecidesALaterError) {
  EXPECT_EQ(RaisedBy([] {
              Divide(1, 0);
              RoundToInt16(40000);
            }),
            DivisionByZero);
  EXPECT_EQ(RaisedBy([] {
              Multiply(LDBL_MAX, 4);
              IntDivide(1, 0);
            }),
            Overflow);
}

TEST_F(NumTextTest, SetNumericEnvironmentRestoresRoundingPrecisionAndFlags) {
  fpu_control_t control;
  _FPU_GETCW(control);
  fpu_control_t doublePrecision = (control & ~_FPU_EXTENDED) | _FPU_DOUBLE;
  _FPU_SETCW(doublePrecision);
  std::fesetround(FE_UPWARD);
  std::feraiseexcept(FE_OVERFLOW | FE_DIVBYZERO);

  SetNumericEnvironment();

  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
  // 53/100 with a 64-bit significand lies below .53, and 100 times it stays
  // below 53; at double precision it would round up to 53.
  EXPECT_EQ(FloorNumber(Multiply(Divide(53, 100), 100)), 52);
  EXPECT_EQ(PendingFloatFault(), 0);
}

TEST_F(NumTextTest, PercentagesAtMultiplesOfFiveAreExact) {
  // floor(100 * (done / total)) in extended arithmetic, for every file of up
  // to 1000 lines, agrees with exact arithmetic wherever either is a multiple
  // of 5: the progress display draws exactly at those.
  int mismatches = 0;
  for (int total = 1; total <= 1000; ++total) {
    for (int done = 1; done <= total; ++done) {
      const int computed = RoundToInt16(FloorNumber(Multiply(Divide(done, total), 100)));
      const int exact = 100 * done / total;
      if ((computed % 5 == 0 || exact % 5 == 0) && computed != exact) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(PendingFloatFault(), 0);
}

struct IntCase {
  const char* name;
  int16_t (*op)(int16_t, int16_t);
  int16_t a, b;
  int16_t result;  // when it raises nothing
  uint16_t raised;
};

TEST_F(NumTextTest, IntegerArithmetic) {
  const IntCase cases[] = {
      {"add", IntAdd, 32766, 1, 32767, 0},
      {"add", IntAdd, 32767, 1, 0, Overflow},
      {"add", IntAdd, -32768, -1, 0, Overflow},
      {"add", IntAdd, -32768, 32767, -1, 0},
      {"subtract", IntSubtract, -32767, 1, -32768, 0},
      {"subtract", IntSubtract, -32768, 1, 0, Overflow},
      {"subtract", IntSubtract, 0, -32768, 0, Overflow},
      {"multiply", IntMultiply, 32, 1000, 32000, 0},
      {"multiply", IntMultiply, 33, 1000, 0, Overflow},
      {"multiply", IntMultiply, -33, 1000, 0, Overflow},
      {"multiply", IntMultiply, -32768, 1, -32768, 0},
      {"multiply", IntMultiply, -32768, -1, 0, Overflow},
      {"multiply", IntMultiply, 182, 181, 0, Overflow},
      {"divide", IntDivide, 7, 2, 3, 0},
      {"divide", IntDivide, -7, 2, -3, 0},
      {"divide", IntDivide, 7, -2, -3, 0},
      {"divide", IntDivide, -7, -2, 3, 0},
      {"divide", IntDivide, -1203, 100, -12, 0},
      {"divide", IntDivide, 1, 0, 0, DivisionByZero},
      {"divide", IntDivide, -32768, -1, 0, DivisionByZero},
      {"remainder", IntRemainder, 7, 2, 1, 0},
      {"remainder", IntRemainder, -7, 2, -1, 0},
      {"remainder", IntRemainder, 7, -2, 1, 0},
      {"remainder", IntRemainder, -1203, 100, -3, 0},
      {"remainder", IntRemainder, 0, 0, 0, DivisionByZero},
      {"remainder", IntRemainder, -32768, -1, 0, DivisionByZero},
  };
  for (const IntCase& c : cases) {
    int16_t result = 0;
    EXPECT_EQ(RaisedBy([&] { result = c.op(c.a, c.b); }), c.raised)
        << c.name << ' ' << c.a << ' ' << c.b;
    if (c.raised == 0) {
      EXPECT_EQ(result, c.result) << c.name << ' ' << c.a << ' ' << c.b;
    }
  }
}

TEST(PrintNumberTest, WritesTheDisplayFormAndABlankAsOneItem) {
  testkit::StartFakeConsole();
  MoveCursor(15, 21);
  PrintNumber(45);
  PrintText("%");
  EXPECT_EQ(testkit::RowText(15), std::string(20, ' ') + " 45 %");
  // The trailing blank counts in the fit test: " 45 " needs 4 columns.
  MoveCursor(3, 78);
  PrintNumber(45);
  EXPECT_EQ(testkit::RowText(3), "");
  EXPECT_EQ(testkit::RowText(4), " 45");
  MoveCursor(5, 78);
  PrintNumber(-7);  // "-7 " ends exactly in the last column
  EXPECT_EQ(testkit::RowText(5), std::string(77, ' ') + "-7");
  EXPECT_EQ(Console.CursorRow, 6);
  EXPECT_EQ(Console.CursorColumn, 1);
  EndConsole();
}

TEST(PrintNumberTest, PendingBreakEndsTheProgramBeforeAnythingIsWritten) {
  testkit::StartFakeConsole();
  MoveCursor(1, 1);
  RequestBreak();
  EXPECT_THROW(PrintNumber(12003), ProgramEnded);
  EXPECT_EQ(testkit::RowText(1), "");
  EXPECT_EQ(Console.BreakPending, 0);
}

// The break test comes before the display form is made: with a break
// pending, a value that has no display form ends the program quietly.
TEST(PrintNumberTest, PendingBreakComesBeforeTheDisplayForm) {
  for (const Number value : {kInfinity, -kInfinity, kNaN}) {
    SCOPED_TRACE(value);
    testkit::StartFakeConsole();
    MoveCursor(1, 1);
    uint16_t raised = 0;
    bool ended = false;
    try {
      raised = RaisedBy([&] {
        RequestBreak();
        PrintNumber(value);
      });
    } catch (const ProgramEnded& end) {
      ended = end.status == 0;
    }
    ResetProgramState();
    EXPECT_TRUE(ended);
    EXPECT_EQ(raised, 0);
    EXPECT_EQ(testkit::RowText(1), "");
  }
  // Without a break such a value is an overflow.
  testkit::StartFakeConsole();
  EXPECT_EQ(RaisedBy([] { PrintNumber(kInfinity); }), Overflow);
  EndConsole();
}

}  // namespace
}  // namespace isoconv
