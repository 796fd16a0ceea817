#include "core/line_reader.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/run_error.h"
#include "core/byte_scan.h"

namespace isoconv {

namespace {

constexpr size_t kMaxLineLength = 255;
constexpr int kCR = 13;
constexpr int kLF = 10;
constexpr unsigned char kEndByte = 26;  // Ctrl-Z: the data ends here
constexpr int kNoByte = -1;             // TakeNextByte: the input has ended
constexpr size_t kStopWordBytes = 64;

}  // namespace

LineReader::LineReader(uint32_t blockSize)
    : blockSize_(blockSize),
      readIndex_(blockSize),
      block_(std::make_unique_for_overwrite<unsigned char[]>(blockSize)),
      stops_(std::make_unique<uint64_t[]>(blockSize / kStopWordBytes + 1)),
      starts_(std::make_unique<uint64_t[]>(blockSize / kStopWordBytes + 1)),
      rare_(std::make_unique<uint64_t[]>(blockSize / kStopWordBytes + 1)) {}

uint16_t LineReader::Start(BlockSource& source, uint64_t sizeAtOpen) {
  source_ = &source;
  bytesLoaded_ = 0;
  sizeAtOpen_ = sizeAtOpen;
  continues_ = false;
  sourceEnded_ = false;
  return LoadBlock();
}

// Fills in stops_ for the first `count` bytes of the block just loaded, 16
// bytes a step, a word at a time. Found once a block, so that each line
// finds its end with a look or two at the bits.
void LineReader::MarkStops(size_t count) {
  const __m128i cr = _mm_set1_epi8(kCR);
  const __m128i lf = _mm_set1_epi8(kLF);
  const __m128i end = _mm_set1_epi8(static_cast<char>(kEndByte));
  const size_t words = (count + kStopWordBytes - 1) / kStopWordBytes;
  for (size_t word = 0; word < words; ++word) {
    uint64_t stops = 0;
    uint64_t starts = 0;
    uint64_t rare = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(block_.get() + word * kStopWordBytes + part * 16));
      const __m128i hits =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)),
                       _mm_cmpeq_epi8(bytes, end));
      const int shift = part * 16;
      stops |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(hits))) << shift;
      starts |= static_cast<uint64_t>(byte_scan::MarkerStarts(bytes)) << shift;
      rare |= static_cast<uint64_t>(
                  static_cast<uint16_t>(_mm_movemask_epi8(byte_scan::RareBytes(bytes))))
              << shift;
    }
    stops_[word] = stops;
    starts_[word] = starts;
    rare_[word] = rare;
  }
}

// The position of the first stopping byte at or after readIndex_ and below
// `limit` (at most blockSize_), or `limit` when there is none. Never looks
// past the end byte, which is a stopping byte. The 64 bytes from readIndex_
// on are looked at in one step, without a branch on where the word of
// stops_ ends; they hold the end of most lines.
inline size_t LineReader::NextStop(size_t limit) const {
  const size_t at = readIndex_;
  size_t word = at / kStopWordBytes;
  const unsigned shift = at % kStopWordBytes;
  // The next word may be left from an earlier block: then the end byte
  // stands in this word, at or after readIndex_, and is found first.
  const uint64_t ahead =
      (stops_[word] >> shift) | ((stops_[word + 1] << 1) << (kStopWordBytes - 1 - shift));
  if (ahead != 0) [[likely]] {
    return std::min(limit, at + static_cast<size_t>(std::countr_zero(ahead)));
  }
  // Then word by word: the next word's bits before readIndex_ + 64 were
  // looked at and are 0.
  const size_t lastWord = (limit - 1) / kStopWordBytes;
  if (++word > lastWord) return limit;
  uint64_t stops = stops_[word];
  while (stops == 0) {
    if (word == lastWord) return limit;
    stops = stops_[++word];
  }
  return std::min(limit, word * kStopWordBytes + static_cast<size_t>(std::countr_zero(stops)));
}

uint16_t LineReader::LoadBlock() {
  uint32_t received = 0;
  if (const uint16_t failure = source_->Read(block_.get(), blockSize_, received)) {
    // The block is used up as it was: the next look loads again.
    readIndex_ = blockSize_;
    return failure;
  }
  bytesLoaded_ += received;
  size_t marked = received;
  if (received < blockSize_) {
    sourceEnded_ = true;
    block_[received] = kEndByte;
    // The rest of the end byte's word is cleared, so that no byte looked at
    // is left undefined.
    marked = received + 1;
    const size_t wordEnd = std::min<size_t>(
        blockSize_, (marked + kStopWordBytes - 1) / kStopWordBytes * kStopWordBytes);
    std::memset(block_.get() + marked, 0, wordEnd - marked);
  }
  readIndex_ = 0;
  MarkStops(marked);
  return 0;
}

// The next byte of the input into `byte`, or kNoByte when it has ended. The
// end is final: the byte 26 that marks it is never passed.
inline uint16_t LineReader::TakeNextByte(int& byte) {
  if (readIndex_ == blockSize_) {
    if (const uint16_t failure = LoadBlock()) return failure;
  }
  const unsigned char next = block_[readIndex_];
  if (next == kEndByte) {
    byte = kNoByte;
    return 0;
  }
  ++readIndex_;
  byte = next;
  return 0;
}

// Takes the bytes that come before the next CR, LF or 26, at most `room` of
// them and none beyond the block loaded, into `line`, and sets `count` to
// how many. This is TakeNextByte repeated for as long as it delivers a byte
// of the line, a block at a time.
inline uint16_t LineReader::TakeOrdinaryBytes(char* line, size_t room, size_t& count) {
  if (readIndex_ == blockSize_) {
    if (const uint16_t failure = LoadBlock()) return failure;
  }
  count = NextStop(std::min<size_t>(blockSize_, readIndex_ + room)) - readIndex_;
  std::memcpy(line, block_.get() + readIndex_, count);
  readIndex_ += static_cast<uint32_t>(count);
  return 0;
}

// After a line-ending CR: consumes the LFs that follow it.
uint16_t LineReader::SkipLineFeeds() {
  int byte;
  do {
    if (const uint16_t failure = TakeNextByte(byte)) return failure;
  } while (byte == kLF);
  if (byte != kNoByte) --readIndex_;  // gives the byte back
  return 0;
}

// Takes the line end that comes next, if any: a CR with the LFs after it, or
// one LF. Sets `taken` to false, taking nothing, when the next byte is no
// line end or the input has ended.
uint16_t LineReader::TakeLineEnd(bool& taken) {
  int byte;
  if (const uint16_t failure = TakeNextByte(byte)) return failure;
  taken = byte == kCR || byte == kLF;
  if (byte == kCR) return SkipLineFeeds();
  if (byte == kLF) {
    // The next block is loaded now, as a CR's look for more LFs would load
    // it, so that AtEnd sees a 26 that begins it.
    return readIndex_ == blockSize_ ? LoadBlock() : 0;
  }
  if (byte != kNoByte) --readIndex_;  // gives the byte back
  return 0;
}

// Takes the next line as ReadIntoLineBuffer does when it and its line end
// lie in the block loaded, with no load needed to finish either, and
// answers true with `line` viewing it in the block. Otherwise answers false
// and takes nothing.
inline bool LineReader::TakeLineInBlock(InputLine& line) {
  const size_t start = readIndex_;
  if (start == blockSize_) return false;
  const unsigned char* const bytes = block_.get();
  // One byte more than the longest line, to tell a line end right after
  // its 255th byte from a line that is cut there.
  const size_t stop = NextStop(std::min<size_t>(blockSize_, start + kMaxLineLength + 1));
  const size_t length = stop - start;
  if (length > kMaxLineLength) {
    // Cut at 255 bytes; the byte after them, no line end, begins the next line.
    readIndex_ = static_cast<uint32_t>(start + kMaxLineLength);
    line.text = std::string_view(reinterpret_cast<const char*>(bytes) + start, kMaxLineLength);
    line.marks = {starts_.get(), rare_.get(), start};
    continues_ = true;
    return true;
  }
  if (stop == blockSize_) return false;  // the line may go on in the next block
  size_t next = stop;
  if (bytes[stop] == kEndByte) {
    if (length == 0) return false;  // nothing left: ReadPastEnd
  } else {
    ++next;
    if (bytes[stop] == kCR) {
      while (next < blockSize_ && bytes[next] == kLF) ++next;
    }
    // A line end that reaches the end of the block loads the next block.
    if (next == blockSize_) return false;
  }
  readIndex_ = static_cast<uint32_t>(next);
  line.text = std::string_view(reinterpret_cast<const char*>(bytes) + start, length);
  line.marks = {starts_.get(), rare_.get(), start};
  continues_ = false;
  return true;
}

// Reads the next line into lineBuffer_ and sets `length` to its length.
// Kept out of TakeLine, whose usual way is TakeLineInBlock.
[[gnu::noinline]] uint16_t LineReader::ReadIntoLineBuffer(size_t& length) {
  length = 0;
  for (;;) {
    size_t count = 0;
    if (const uint16_t failure =
            TakeOrdinaryBytes(lineBuffer_ + length, kMaxLineLength - length, count)) {
      return failure;
    }
    length += count;
    bool ended = false;
    if (length == kMaxLineLength) {
      // A line end right after the 255th byte is the cut line's own, so that
      // a line of exactly 255 bytes is one line; any other byte begins the
      // next line, which goes on from this one.
      if (const uint16_t failure = TakeLineEnd(ended)) return failure;
      continues_ = !ended;
      return 0;
    }
    if (readIndex_ == blockSize_) continue;  // the line goes on in the next block
    // The next byte is a CR, an LF or the end of the input.
    if (const uint16_t failure = TakeLineEnd(ended)) return failure;
    if (!ended && length == 0) return ReadPastEnd;
    continues_ = false;
    return 0;
  }
}

uint16_t LineReader::TakeLine(InputLine& line) {
  line.continued = continues_;
  if (TakeLineInBlock(line)) [[likely]] {
    return 0;
  }
  line.marks = {};
  size_t length = 0;
  if (const uint16_t failure = ReadIntoLineBuffer(length)) {
    // The line does not go on from where this one failed.
    line.continued = false;
    return failure;
  }
  line.text = std::string_view(lineBuffer_, length);
  return 0;
}

bool LineReader::AtEnd() const {
  return readIndex_ < blockSize_ ? block_[readIndex_] == kEndByte : bytesLoaded_ >= sizeAtOpen_;
}

}  // namespace isoconv
