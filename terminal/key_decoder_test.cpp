#include "terminal/key_decoder.h"

#include <ostream>
#include <string>

#include "gtest/gtest.h"

namespace isoconv {
namespace {

// Splits of one key over several reads, and the decision after the wait.
struct DecodeCase {
  const char* what;
  std::string bytes;
  bool moreMayFollow;
  Key key;
  size_t length;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.what; }

class KeyDecoderTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoderTest, WaitsForTheRestOrDecidesOnWhatCame) {
  const DecodeCase& c = GetParam();
  // Two keys of the terminal's own begin with ESC and a letter.
  const KeyDecoder decoder("\x1bOD", {"\x1b[11~", "\x1b[1~", "\x1bS", "\x1bqr"}, true, false);
  const DecodedKey decoded = decoder.Decode(c.bytes, c.moreMayFollow);
  EXPECT_EQ(decoded.length, c.length);
  if (c.length > 0) {
    EXPECT_EQ(decoded.key, c.key);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, KeyDecoderTest,
    ::testing::Values(
        DecodeCase{"ESC alone, more may follow", "\x1b", true, 0, 0},
        DecodeCase{"ESC alone after the wait", "\x1b", false, 27, 1},
        DecodeCase{"ESC [ alone, more may follow", "\x1b[", true, 0, 0},
        DecodeCase{"ESC [ after the wait", "\x1b[", false, kKeyWithoutByte, 2},
        DecodeCase{"half a terminfo key", "\x1b[1", true, 0, 0},
        DecodeCase{"a terminfo key", "\x1b[11~x", true, kKeyWithoutByte, 5},
        DecodeCase{"ESC ESC after the wait", "\x1b\x1b", false, 27, 1},
        DecodeCase{"ESC ESC, more may follow", "\x1b\x1b", true, 27, 1},
        DecodeCase{"ESC then a new ESC sequence", "\x1b\x1bOD", true, 27, 1},
        // Esc followed fast by a byte that begins no sequence: the Esc key;
        // the byte is a key of its own.
        DecodeCase{"ESC then a letter",
                   "\x1b"
                   "AB",
                   true, 27, 1},
        DecodeCase{"ESC then a letter after the wait", "\x1bx", false, 27, 1},
        DecodeCase{"ESC then a digit",
                   "\x1b"
                   "5",
                   true, 27, 1},
        DecodeCase{"ESC then a blank", "\x1b ", true, 27, 1},
        DecodeCase{"ESC then Enter", "\x1b\r", true, 27, 1},
        DecodeCase{"ESC then Backspace", "\x1b\x7f", true, 27, 1},
        DecodeCase{"ESC then a Cyrillic letter", "\x1bд", true, 27, 1},
        DecodeCase{"ESC then a byte beyond ASCII", "\x1b\xff", true, 27, 1},
        // ESC [ and ESC O begin a sequence whatever follows.
        DecodeCase{"ESC [ then a letter", "\x1b[AB", true, kKeyWithoutByte, 3},
        DecodeCase{"ESC O then a letter", "\x1bOAB", true, kKeyWithoutByte, 3},
        // The terminal's own keys that begin with ESC and a letter.
        DecodeCase{"the terminal's own ESC S", "\x1bSx", true, kKeyWithoutByte, 2},
        DecodeCase{"the start of the terminal's own ESC q r", "\x1bq", true, 0, 0},
        DecodeCase{"that start after the wait", "\x1bq", false, 27, 1},
        DecodeCase{"that start followed by another letter", "\x1bqx", true, 27, 1},
        DecodeCase{"half a UTF-8 letter", "\xd0", true, 0, 0},
        DecodeCase{"half a UTF-8 letter after the wait", "\xd0", false, kKeyWithoutByte, 1},
        DecodeCase{"a broken UTF-8 letter",
                   "\xd0"
                   "a",
                   true, kKeyWithoutByte, 1},
        DecodeCase{"a broken control sequence", "\x1b[1\x01", true, kKeyWithoutByte, 3},
        DecodeCase{"a letter after a sequence", "\x1bODa", true, kKeyLeft, 3}));

TEST(KeyDecoderCharsetTest, BeyondAsciiWithoutUtf8EachByteIsAKey) {
  const KeyDecoder cp866("", {}, false, true);
  EXPECT_EQ(cp866.Decode("\xa4\xa4", true).key, 164);
  EXPECT_EQ(cp866.Decode("\xa4\xa4", true).length, 1u);
  const KeyDecoder other("", {}, false, false);
  EXPECT_EQ(other.Decode("\xc4", true).key, kKeyWithoutByte);
  EXPECT_EQ(other.Decode("\xc4", true).length, 1u);
}

}  // namespace
}  // namespace isoconv
