#include "terminal/glyphs.h"

#include "gtest/gtest.h"

namespace isoconv {
namespace {

TEST(GlyphEncodingTest, FollowsTheLocaleCharacterSet) {
  for (const char* utf8 : {"UTF-8", "utf8", "ANSI_X3.4-1968", ""}) {
    const auto table = GlyphEncoding(utf8);
    EXPECT_EQ(table[0xA4], "д") << utf8;
    EXPECT_EQ(table[0xB0], "░") << utf8;
    EXPECT_EQ(table[0x01], "☺") << utf8;
    EXPECT_EQ(table[0x00], " ") << utf8;
    EXPECT_EQ(table['A'], "A") << utf8;
  }
  const auto cp866 = GlyphEncoding("CP866");
  EXPECT_EQ(cp866[0xA4], "\xa4");
  EXPECT_EQ(cp866[0xB0], "\xb0");
  EXPECT_EQ(cp866[0x1B], "?");  // never the control byte itself
  EXPECT_EQ(cp866[0x00], " ");
  const auto koi8 = GlyphEncoding("KOI8-R");
  EXPECT_EQ(koi8[0xA4], "\xc4");  // д
  EXPECT_EQ(koi8[0x80], "\xe1");  // А
  EXPECT_EQ(koi8[0x01], "?");
  EXPECT_EQ(koi8['A'], "A");
  const auto latin1 = GlyphEncoding("ISO-8859-1");
  EXPECT_EQ(latin1[0xA4], "?");
  EXPECT_EQ(latin1[0xF8], "\xb0");  // the degree sign
}

}  // namespace
}  // namespace isoconv
