// The marks of a block of input bytes, 64 bytes a word of bits: its line
// ends, the bytes that may begin a marker of the rules, the rare bytes, and
// what a plain run of lines may not hold (core/line_reader.h). Made with the
// widest vector compares the processor has: AVX2 where it has them, SSE2
// (which every x86-64 processor has) otherwise; both give the same bits.
#ifndef ISOCONV_CORE_BLOCK_MARKS_H_
#define ISOCONV_CORE_BLOCK_MARKS_H_

#include <cstddef>
#include <cstdint>

namespace isoconv {

// Where the bits go: word w of each array for bytes 64 * w to 64 * w + 63,
// bit i for byte 64 * w + i.
struct BlockMarks {
  uint64_t* stops;   // CR, LF and the end byte 26
  uint64_t* starts;  // a sign, or the first three bytes of a rule's word
  uint64_t* rare;    // rare (core/scan_sets.h)
  uint64_t* lfs;     // LF
  // What a plain run may not hold: a marker, a rare byte other than CR and
  // LF, a letter that begins a later dialect's statement, the end byte; an
  // LF after no CR, a CR before no LF, a CR that ends a line of 0 or 1 byte;
  // and bit 0 of a word with no line end, where a line longer than 255
  // bytes may run. Before the block, a line is taken to begin.
  uint64_t* halts;
};

// Marks `words` words of 64 bytes from `bytes`, which holds 2 bytes more
// that may be read.
void MarkBlock(const unsigned char* bytes, size_t words, const BlockMarks& marks);

// The two ways MarkBlock takes, for the tests to hold to each other; the
// AVX2 one only where the processor has AVX2 (HasAvx2).
void MarkBlockWithSse2(const unsigned char* bytes, size_t words, const BlockMarks& marks);
void MarkBlockWithAvx2(const unsigned char* bytes, size_t words, const BlockMarks& marks);
bool HasAvx2();

}  // namespace isoconv

#endif  // ISOCONV_CORE_BLOCK_MARKS_H_
