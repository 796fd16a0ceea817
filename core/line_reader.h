// The line rule of the input text files over the blocks that an input
// delivers: where each line ends, where the input ends, and the lines cut
// at 255 bytes. The text files (support/textfile.h) give each input one.
#ifndef ISOCONV_CORE_LINE_READER_H_
#define ISOCONV_CORE_LINE_READER_H_

#include <cstdint>
#include <memory>
#include <string_view>

namespace isoconv {

// Reads the next block of the input `handle` into `buffer`, `size` bytes
// or fewer at its end, and answers how many arrived; raises the run-time
// error of a failure.
using BlockLoader = uint32_t (*)(uint16_t handle, unsigned char* buffer, uint32_t size);

class LineReader {
 public:
  // Reads `handle` through `load` in blocks of `blockSize` bytes, a
  // multiple of 64. `sizeAtOpen` is the input's length when it was opened.
  LineReader(BlockLoader load, uint16_t handle, uint32_t blockSize, uint32_t sizeAtOpen);
  // Keeps its block for the next reader of the same block size: a call
  // that converts many files takes and gives back no memory for each.
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Loads the first block. Raises as the loader does.
  void Start() { LoadBlock(); }

  // The next line, as ReadLine (support/textfile.h) delivers it: its bytes
  // where they stand in the block when it and its line end lie there whole,
  // or else in a buffer that every reader shares. The view holds until the
  // next TakeLine of any reader. Raises ReadPastEnd, taking nothing, when
  // the input has ended, or as the loader does.
  std::string_view TakeLine();

  // Whether the input has no further data. Reads nothing.
  bool AtEnd() const;

 private:
  void LoadBlock();
  void MarkStops(size_t count);
  size_t NextStop(size_t limit) const;
  bool TakeLineInBlock(std::string_view& line);
  size_t ReadIntoLineBuffer();
  size_t TakeOrdinaryBytes(char* line, size_t room);
  int TakeNextByte();
  void SkipLineFeeds();
  bool TakeLineEnd();

  const BlockLoader load_;
  const uint16_t handle_;
  // The size of the blocks, bytes loaded by all loads together, the
  // input's length when it was opened, and the next byte to deliver
  // (blockSize_ when the block is used up).
  const uint32_t blockSize_;
  uint32_t bytesLoaded_ = 0;
  const uint32_t sizeAtOpen_;
  uint32_t readIndex_;
  // The block loaded last. A load that brings fewer than blockSize_ bytes
  // stores the end byte 26 right after them.
  std::unique_ptr<unsigned char[]> block_;
  // The bytes of that block that stop a run of line bytes: bit i % 64 of
  // stops_[i / 64] is set when byte i is a CR, an LF or the end byte. Words
  // past the one that holds the end byte are left from earlier blocks, and
  // one word past the block is always 0.
  std::unique_ptr<uint64_t[]> stops_;
};

}  // namespace isoconv

#endif  // ISOCONV_CORE_LINE_READER_H_
