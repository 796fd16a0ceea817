// The sets of bytes that the scans for the rules look for, made from the
// rule table (core/rules.h) when the program is compiled: the bytes at each
// place of the rules' words, the rare bytes, and what each byte is. Only
// constants here, so that a scan compiled for any instruction set can use
// them.
#ifndef ISOCONV_CORE_SCAN_SETS_H_
#define ISOCONV_CORE_SCAN_SETS_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/rules.h"

namespace isoconv::byte_scan {

// A set of up to 16 bytes.
struct ByteSet {
  char bytes[16] = {};
  size_t count = 0;
  constexpr void Add(char byte) {
    for (size_t i = 0; i < count; ++i) {
      if (bytes[i] == byte) return;
    }
    bytes[count++] = byte;
  }
};

// The bytes at `index` of the rules' words.
template <size_t index>
constexpr ByteSet WordBytes() {
  static_assert(kWordRules.size() <= 16);
  ByteSet set;
  for (const WordRule& rule : kWordRules) set.Add(rule.word[index]);
  return set;
}
template <size_t index>
constexpr ByteSet kWordBytes = WordBytes<index>();

// The bytes that the scan leaves to a look of its own, as they are rare in
// part programs: those outside printable ASCII, other than TAB, and the
// lower-case letters, without which no rule's word stands in other letters
// (the words are written in capitals), and the few bytes beside them.
constexpr bool IsRare(unsigned char b) { return (b < 0x20 && b != '\t') || b > 0x60; }

// What each byte is to the scan: one that may begin a marker (a sign, or the
// first byte of a word), a rare one, or both.
enum : uint8_t { kMayBegin = 1, kRare = 2 };
constexpr std::array<uint8_t, 256> kByteKinds = [] {
  std::array<uint8_t, 256> kinds{};
  for (const char sign : {kCommentOpen, kCommentClose, kProgramStartMarker, kSemicolon}) {
    kinds[static_cast<unsigned char>(sign)] |= kMayBegin;
  }
  for (const WordRule& rule : kWordRules) {
    kinds[static_cast<unsigned char>(rule.word[0])] |= kMayBegin;
  }
  for (size_t b = 0; b < 256; ++b) {
    if (IsRare(static_cast<unsigned char>(b))) kinds[b] |= kRare;
  }
  return kinds;
}();

}  // namespace isoconv::byte_scan

#endif  // ISOCONV_CORE_SCAN_SETS_H_
