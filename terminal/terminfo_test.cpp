#include "terminal/terminfo.h"

#include <ostream>
#include <string>

#include "gtest/gtest.h"

namespace isoconv {
namespace {

struct PaddingCase {
  const char* what;
  std::string capability;
  std::string sent;
};

void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.what; }

class WithoutPaddingTest : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(WithoutPaddingTest, TakesOutEachDelayAndNothingElse) {
  EXPECT_EQ(WithoutPadding(GetParam().capability), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    All, WithoutPaddingTest,
    ::testing::Values(PaddingCase{"no padding", "\x1b[%i%p1%d;%p2%dH", "\x1b[%i%p1%d;%p2%dH"},
                      PaddingCase{"a delay at the end", "\x1b[H\x1b[J$<50>", "\x1b[H\x1b[J"},
                      PaddingCase{"a delay in the middle", "\x1b[m$<2>\x0f", "\x1b[m\x0f"},
                      PaddingCase{"a delay at the start", "$<5>\x1bM", "\x1bM"},
                      PaddingCase{"per line affected", "\x1b[K$<5*>", "\x1b[K"},
                      PaddingCase{"mandatory", "\x1b[K$<5/>", "\x1b[K"},
                      PaddingCase{"a tenth, both suffixes", "a$<2.5*/>b", "ab"},
                      PaddingCase{"the suffixes the other way round", "a$<3/*>b", "ab"},
                      PaddingCase{"a tenth alone", "a$<.5>b", "ab"},
                      PaddingCase{"several", "$<2>a$<3>b$<4>", "ab"},
                      PaddingCase{"a dollar before a delay", "$$<5>", "$"},
                      PaddingCase{"a dollar not followed by <", "a$5b$", "a$5b$"},
                      PaddingCase{"an unterminated $<", "\x1b[m$<5", "\x1b[m$<5"},
                      PaddingCase{"$< at the very end", "\x1b[m$<", "\x1b[m$<"},
                      PaddingCase{"no number", "a$<>b$<*>c", "a$<>b$<*>c"},
                      PaddingCase{"not a number", "a$<x>b", "a$<x>b"},
                      PaddingCase{"something else before the >", "a$<5\x1b[m>b", "a$<5\x1b[m>b"},
                      PaddingCase{"a broken one, then a delay", "a$<5$<2>b", "a$<5b"}));

}  // namespace
}  // namespace isoconv
