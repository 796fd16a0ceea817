// The scan of a line's bytes for the rules (core/rules.h), 16 at a time:
// which bytes may begin a marker, and which are rare (core/scan_sets.h), for
// a line that lies in no block the line reader marked (core/block_marks.h).
#ifndef ISOCONV_CORE_BYTE_SCAN_H_
#define ISOCONV_CORE_BYTE_SCAN_H_

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/rules.h"
#include "core/scan_sets.h"

namespace isoconv::byte_scan {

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
// begins one of the rules' words, is followed by a byte that is second in
// one of them and then by one that is third. `next` and `afterNext` hold the
// bytes one and two places on from those of `bytes`. The sets come from
// kWordRules; a candidate that begins no word is told apart by the look at
// the line that follows.
inline uint32_t MarkerStarts(__m128i bytes, __m128i next, __m128i afterNext) {
  const auto is = [bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  const __m128i words = _mm_and_si128(
      AnyWordByte<0>(bytes), _mm_and_si128(AnyWordByte<1>(next), AnyWordByte<2>(afterNext)));
  // "(" and ")" differ in their lowest bit alone.
  static_assert((kCommentOpen | 1) == kCommentClose);
  const __m128i parens =
      _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(1)), _mm_set1_epi8(kCommentClose));
  const __m128i signs = _mm_or_si128(parens, _mm_or_si128(is(kProgramStartMarker), is(kSemicolon)));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(words, signs)));
}

// MarkerStarts of a chunk whose followers are not at hand: the bytes after
// it are taken to be every byte, so that its last two bytes may begin a
// marker whatever follows them.
inline uint32_t MarkerStarts(__m128i bytes) {
  const __m128i lastByte = _mm_set_epi8(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i lastTwo = _mm_set_epi8(-1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i second = _mm_srli_si128(AnyWordByte<1>(bytes), 1);
  const __m128i third = _mm_srli_si128(AnyWordByte<2>(bytes), 2);
  // The compares of MarkerStarts above, made here once for each set, with
  // the lanes beyond the chunk taken as found.
  const __m128i words =
      _mm_and_si128(AnyWordByte<0>(bytes),
                    _mm_and_si128(_mm_or_si128(second, lastByte), _mm_or_si128(third, lastTwo)));
  static_assert((kCommentOpen | 1) == kCommentClose);
  const auto is = [bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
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
