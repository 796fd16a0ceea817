#include "terminal/cp866.h"

#include <set>

#include "gtest/gtest.h"

namespace isoconv {
namespace {

TEST(Cp866TextTest, CyrillicBecomesSingleBytes) {
  constexpr auto text = "Файл не найден"_cp866;
  static_assert(text.size() == 14);
  const unsigned char expected[] = {0x94, 0xA0, 0xA9, 0xAB, ' ',  0xAD, 0xA5,
                                    ' ',  0xAD, 0xA0, 0xA9, 0xA4, 0xA5, 0xAD};
  ASSERT_EQ(text.size(), sizeof expected);
  for (size_t i = 0; i < sizeof expected; ++i) {
    EXPECT_EQ(static_cast<unsigned char>(text.view()[i]), expected[i]) << i;
  }
}

TEST(Cp866TextTest, AsciiAndBlocksRoundTrip) {
  constexpr auto text = "Ab ░▓ №"_cp866;
  EXPECT_EQ(text.view(), std::string_view("Ab \xB0\xB2 \xFC"));
}

TEST(Cp866GlyphsTest, EveryByteHasItsOwnGlyphExceptZero) {
  std::set<char32_t> seen;
  for (int b = 1; b < 256; ++b) {
    EXPECT_TRUE(seen.insert(kCp866Glyphs[b]).second) << "byte " << b;
    EXPECT_EQ(Cp866ByteOf(kCp866Glyphs[b]), b);
  }
  EXPECT_EQ(kCp866Glyphs[0], U' ');
  EXPECT_EQ(Cp866ByteOf(U' '), 32);
  EXPECT_EQ(kCp866Glyphs[176], U'\u2591');
  EXPECT_EQ(kCp866Glyphs[178], U'\u2593');
  EXPECT_EQ(Cp866ByteOf(U'\u00E9'), -1);
}

}  // namespace
}  // namespace isoconv
