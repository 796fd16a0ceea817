// The scan of bytes for the rules (core/rules.h), 16 at a time: which bytes
// may begin a marker, and which are rare. The line reader marks a whole
// block with it as it loads the block; the rules fall back on it for a line
// that lies in no block. Inline, for both of these hot loops.
#ifndef ISOCONV_CORE_BYTE_SCAN_H_
#define ISOCONV_CORE_BYTE_SCAN_H_

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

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

constexpr size_t kChunk = 16;

// A mask of the bytes of `bytes` that equal a byte of kWordBytes<index>:
// each byte a constant of its own, so that its compare needs no setting up.
template <size_t index, size_t... i>
inline __m128i AnyWordByte(__m128i bytes, std::index_sequence<i...>) {
  __m128i any = _mm_setzero_si128();
  ((any = _mm_or_si128(any, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kWordBytes<index>.bytes[i])))),
   ...);
  return any;
}

template <size_t index>
inline __m128i AnyWordByte(__m128i bytes) {
  return AnyWordByte<index>(bytes, std::make_index_sequence<kWordBytes<index>.count>());
}

// The bytes of a chunk that may begin a marker: a sign, or a byte that
// begins one of the rules' words and is followed by a byte that is second
// in one of them. The last byte's follower lies in the next
// chunk, so there the first byte alone counts. The sets come from
// kWordRules; a candidate that begins no word is told apart by the look at
// the line that follows.
inline uint32_t MarkerStarts(__m128i bytes) {
  const auto is = [bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  const __m128i lastByte = _mm_set_epi8(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  // Each byte's follower moved to its place, and the last byte's taken as found.
  const __m128i followed = _mm_or_si128(_mm_srli_si128(AnyWordByte<1>(bytes), 1), lastByte);
  const __m128i words = _mm_and_si128(AnyWordByte<0>(bytes), followed);
  // "(" and ")" differ in their lowest bit alone.
  static_assert((kCommentOpen | 1) == kCommentClose);
  const __m128i parens =
      _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(1)), _mm_set1_epi8(kCommentClose));
  const __m128i signs = _mm_or_si128(parens, _mm_or_si128(is(kProgramStartMarker), is(kSemicolon)));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(words, signs)));
}

// The rare bytes of a chunk (IsRare): those that lie, less 32, above 64
// counted without sign, which is a signed compare once 128 is taken off.
inline __m128i RareBytes(__m128i bytes) {
  const __m128i shifted = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - 0x20)));
  return _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')),
                          _mm_cmpgt_epi8(shifted, _mm_set1_epi8(0x40 - 0x80)));
}

}  // namespace isoconv::byte_scan

#endif  // ISOCONV_CORE_BYTE_SCAN_H_
