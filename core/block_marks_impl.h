// The block marks of core/block_marks.h over a vector type: each file that
// includes this compiles it for its own instruction set, with everything in
// an unnamed namespace, so that no code of one set is ever shared with a
// file of the other.
#ifndef ISOCONV_CORE_BLOCK_MARKS_IMPL_H_
#define ISOCONV_CORE_BLOCK_MARKS_IMPL_H_

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/block_marks.h"
#include "core/scan_sets.h"

namespace isoconv {
namespace {

// `Ops` gives the vector type V of Ops::kWidth bytes and its operations:
// Load (unaligned), Set (every byte), Eq, Or, And, AndNot (~a & b), Add,
// Greater (signed), and Bits (one bit a byte, the first the lowest).
template <typename Ops>
struct BlockScan {
  using V = typename Ops::V;

  static V Is(V bytes, char c) { return Ops::Eq(bytes, Ops::Set(c)); }

  // The bytes of `bytes` that begin the word of a rule: each rule's first
  // three bytes, where `next` and `afterNext` hold the bytes one and two
  // places on.
  template <size_t... r>
  static V WordStarts(V bytes, V next, V afterNext, std::index_sequence<r...>) {
    V any = Ops::Set(0);
    ((any = Ops::Or(any, Ops::And(Is(bytes, kWordRules[r].word[0]),
                                  Ops::And(Is(next, kWordRules[r].word[1]),
                                           Is(afterNext, kWordRules[r].word[2]))))),
     ...);
    return any;
  }

  // Marks the 64 bytes at `at`; the previous word's CRs and LFs carry in.
  static void MarkWord(const unsigned char* at, size_t word, const BlockMarks& marks,
                       uint64_t& crsBefore, uint64_t& lfsBefore) {
    uint64_t crs = 0;
    uint64_t lfs = 0;
    uint64_t ends = 0;
    uint64_t starts = 0;
    uint64_t rare = 0;
    uint64_t letters = 0;
    for (size_t part = 0; part < 64 / Ops::kWidth; ++part) {
      const unsigned char* const p = at + part * Ops::kWidth;
      const V bytes = Ops::Load(p);
      const int shift = static_cast<int>(part * Ops::kWidth);
      crs |= Ops::Bits(Is(bytes, '\r')) << shift;
      lfs |= Ops::Bits(Is(bytes, '\n')) << shift;
      ends |= Ops::Bits(Is(bytes, '\x1a')) << shift;
      // The first three bytes of a rule's word, or a sign. "(" and ")"
      // differ in their lowest bit alone.
      static_assert((kCommentOpen | 1) == kCommentClose);
      const V words = WordStarts(bytes, Ops::Load(p + 1), Ops::Load(p + 2),
                                 std::make_index_sequence<kWordRules.size()>());
      const V signs = Ops::Or(Ops::Eq(Ops::Or(bytes, Ops::Set(1)), Ops::Set(kCommentClose)),
                              Ops::Or(Is(bytes, kProgramStartMarker), Is(bytes, kSemicolon)));
      starts |= Ops::Bits(Ops::Or(words, signs)) << shift;
      // Rare (byte_scan::IsRare): less 32, above 64 counted without sign,
      // which is a signed compare once 128 is taken off.
      const V rareBytes = Ops::AndNot(
          Is(bytes, '\t'), Ops::Greater(Ops::Add(bytes, Ops::Set(static_cast<char>(0x80 - 0x20))),
                                        Ops::Set(0x40 - 0x80)));
      rare |= Ops::Bits(rareBytes) << shift;
      // The letters that begin a later dialect's statement where no marker
      // tells it: PROC, DEF, RET, R<n>=, GOTOF, GOTOB.
      const V dialect =
          Ops::Or(Ops::Or(Is(bytes, 'P'), Is(bytes, 'D')), Ops::Or(Is(bytes, 'R'), Is(bytes, 'O')));
      letters |= Ops::Bits(Ops::Or(rareBytes, dialect)) << shift;
    }
    marks.stops[word] = crs | lfs | ends;
    marks.starts[word] = starts;
    marks.rare[word] = rare;
    marks.lfs[word] = lfs;
    // Bit i of the shifted words stands for byte i - 1 or i - 2. The line
    // ends are rare bytes too, but no line holds them.
    const uint64_t afterCR = crs << 1 | crsBefore >> 63;
    const uint64_t afterLF = lfs << 1 | lfsBefore >> 63;
    const uint64_t afterLF2 = lfs << 2 | lfsBefore >> 62;
    marks.halts[word] = (letters & ~(crs | lfs)) | starts | ends | (lfs & ~afterCR) |
                        (afterCR & ~lfs) | (crs & (afterLF | afterLF2)) |
                        static_cast<uint64_t>((crs | lfs) == 0);
    crsBefore = crs;
    lfsBefore = lfs;
  }

  static void Mark(const unsigned char* bytes, size_t words, const BlockMarks& marks) {
    // Before the block a line begins, as after an LF, and no CR stands.
    uint64_t crsBefore = 0;
    uint64_t lfsBefore = uint64_t{1} << 63;
    for (size_t word = 0; word < words; ++word) {
      MarkWord(bytes + word * 64, word, marks, crsBefore, lfsBefore);
    }
  }
};

}  // namespace
}  // namespace isoconv

#endif  // ISOCONV_CORE_BLOCK_MARKS_IMPL_H_
