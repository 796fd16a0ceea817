// The words of a line of code as the warnings read them (core/warning_watch.h):
// its G and F words, its axis words, the words before a P, and which of its
// bytes are code, through the block marks (core/block_marks.h) or byte by
// byte. Pure functions of the text.
#ifndef ISOCONV_CORE_WATCH_WORDS_H_
#define ISOCONV_CORE_WATCH_WORDS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/code_words.h"
#include "core/line_reader.h"

namespace isoconv {

inline constexpr size_t kWordBits = 64;  // the bytes of a word of the marks

// Whether the byte at `at` of a line of code is one that a kind of warning
// looks at: a byte a row of the warning table names (the rules' signs
// aside), or the second of two capitals side by side.
bool IsLooked(std::string_view text, size_t at);

// What a G word is to the warnings, by the digits after its G.
enum class GWord : uint8_t { kOther, kRapid, kCutting, kDwell, kTurningCycle };
inline GWord GWordAt(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return at + i < text.size() ? text[at + i] : '\0'; };
  char digit = byte(1);
  size_t next = 2;
  if (digit == '0' && IsDigit(byte(2))) {  // G01 as G1
    digit = byte(2);
    next = 3;
  }
  if (!IsDigit(digit)) return GWord::kOther;
  if (IsDigit(byte(next))) {
    // ISO's turning cycles, which take P and Q; an 850's G70 and G71 are
    // inch and metric.
    const char second = byte(next);
    return next == 2 && digit == '7' && (second == '0' || second == '1' || second == '6') &&
                   !IsDigit(byte(3))
               ? GWord::kTurningCycle
               : GWord::kOther;
  }
  switch (digit) {
    case '0':
      return GWord::kRapid;
    case '1':
    case '2':
    case '3':
      return GWord::kCutting;
    case '4':
      return GWord::kDwell;
    default:
      return GWord::kOther;
  }
}

// Whether the code `code` holds an address word of `letter` followed by a
// number.
bool HoldsWord(std::string_view code, char letter);

// The word before `at` in `text`, blanks between them aside.
std::string_view WordBefore(std::string_view text, size_t at);

// Whether the code `code` holds the axis word of a motion: one of
// X Y Z A B C U V W followed by a number, a sign or "=".
inline bool HoldsAxisWord(std::string_view code) {
  static constexpr std::array<bool, 256> kAxes = [] {
    std::array<bool, 256> axes{};
    for (const char axis : std::string_view("XYZABCUVW"))
      axes[static_cast<unsigned char>(axis)] = true;
    return axes;
  }();
  for (size_t at = 0; at + 1 < code.size(); ++at) {
    if (!kAxes[static_cast<unsigned char>(code[at])] || !BeginsWord(code, at)) continue;
    const char next = code[at + 1];
    if (IsDigit(next) || next == '.' || next == '+' || next == '-' || next == '=') return true;
  }
  return false;
}

// The motion and feed words of one line of code, in its order.
struct LineWords {
  bool dwell = false;  // a G4 or G04 word: its F words are times
  int8_t motion = -1;  // the last motion word: 0 for G0, 1 for G1 to G3
  uint8_t feeds = 0;
  std::array<uint32_t, 4> feedAt{};  // where each F word stands
  bool numbered = false;      // the first word is O and digits, as ISO code numbers a program
  uint32_t turningCycle = 0;  // where a G70, G71 or G76 stands, and 1
  bool mayCall = false;       // an L at a word's start: maybe a call
};

// Reads the G or F word that begins at `at` into `words`; returns false,
// reading nothing, where another byte stands there.
inline bool ReadMotionOrFeed(std::string_view text, size_t at, LineWords& words) {
  if (text[at] == 'F') {
    if (words.feeds < words.feedAt.size()) words.feedAt[words.feeds++] = static_cast<uint32_t>(at);
    return true;
  }
  if (text[at] != 'G') return false;
  switch (GWordAt(text, at)) {
    case GWord::kRapid:
      words.motion = 0;
      break;
    case GWord::kCutting:
      words.motion = 1;
      break;
    case GWord::kDwell:
      words.dwell = true;
      break;
    case GWord::kTurningCycle:
      words.turningCycle = static_cast<uint32_t>(at) + 1;
      break;
    case GWord::kOther:
      break;
  }
  return true;
}

// The G and F words of a line of code, read byte by byte.
inline LineWords ReadMotionAndFeeds(std::string_view code) {
  LineWords words;
  for (size_t at = 0; at < code.size(); ++at) {
    if ((code[at] == 'G' || code[at] == 'F') && BeginsWord(code, at)) {
      ReadMotionOrFeed(code, at, words);
    }
  }
  return words;
}

// The bits of the bytes [begin, end) of the block in word `word`.
inline uint64_t MaskOf(size_t word, size_t begin, size_t end) {
  uint64_t mask = ~uint64_t{0};
  const size_t wordStart = word * kWordBits;
  if (wordStart < begin) mask <<= begin - wordStart;
  if (end - wordStart < kWordBits) mask &= (uint64_t{1} << (end - wordStart)) - 1;
  return mask;
}

// Whether a line's marks were made for the warnings, which read them.
inline bool MarkedForWarnings(const LineMarks& marks) {
  return marks.arrays != nullptr && marks.arrays->forWarnings;
}

// The bytes of `text` that are code, outside every comment and before a
// ";", as bits for the words of its block's marks, bit 0 of code[0] the
// byte of the first word of the marks that holds the line's first byte.
// A line of up to 255 bytes spans at most six words.
void CodeBits(std::string_view text, const LineMarks& marks, std::array<uint64_t, 6>& code);

// Whether the line `text` may hold a named call from `from` on, as the set
// check reads calls, where names of up to `longestName` bytes are called: a
// "(" right after a name byte, where the line holds `brackets`, or one word
// alone, but for blanks or a comment ("(" or ";") after it. A quick look at the bytes,
// comments and all: a line it passes is then read.
bool MayHoldNamedCall(std::string_view text, size_t from, bool brackets, size_t longestName);

// `text` with every byte that is no code made a blank, into `code`.
void Blanked(std::string_view text, std::string& code);

}  // namespace isoconv

#endif  // ISOCONV_CORE_WATCH_WORDS_H_
