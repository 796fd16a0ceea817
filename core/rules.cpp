#include "core/rules.h"

#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/numeric.h"
#include "core/numtext.h"
#include "dialogue/runtime/runerror.h"
#include "dialogue/runtime/text.h"
#include "dialogue/runtime/textfile.h"
#include "dialogue/state.h"

namespace isoconv {

namespace {

constexpr int kStartOfText = 2;
constexpr int kEndOfText = 3;

// The words the rules look for, and what they put in their place.
constexpr std::string_view kFeedWord = "F1000";
constexpr std::string_view kFeedReplacement = "F5000";
constexpr std::string_view kPathControlWord = "G64";
constexpr std::string_view kSubprogramEndWord = "M17";
constexpr std::string_view kProgramEndWord = "M30";
constexpr std::string_view kMainProgramWord = "MPF";
constexpr std::string_view kSubprogramWord = "SPF";
constexpr std::string_view kMessageOpen = "(MSG,";
constexpr std::string_view kMessageClose = ")";
constexpr std::string_view kHeaderOpen = "(DFS,P";
constexpr std::string_view kHeaderClose = ",,RWED)";

// A rewritten line is built here, in room that every line uses again.
std::string Rewritten;

// Where the markers of a line stand, each counted from 1 and 0 when absent:
// its first "(", and in the code part before it the first "%" and the first
// of each word that no digit follows ("F1000" never matches in "F10000").
struct Markers {
  int comment = 0;
  int percent = 0;
  int feed = 0;
  int pathControl = 0;
  int subprogramEnd = 0;
};

// Whether `word` stands at `at` in `line` with no digit after it. The word's
// bytes are compared all at once: its length is known where this is used.
inline bool WordAt(std::string_view line, size_t at, std::string_view word) {
  if (line.size() - at < word.size()) return false;
  if (std::memcmp(line.data() + at, word.data(), word.size()) != 0) return false;
  const size_t after = at + word.size();
  return after >= line.size() || line[after] < '0' || line[after] > '9';
}

constexpr size_t kChunk = 16;

// Bit i set where byte i of `bytes` may begin a marker: a "(" or a "%", or
// an "F", "G" or "M" that a "1" or a "6" follows, as in every word; the
// last byte's follower lies in the next chunk, so there any of the three
// counts.
inline uint32_t MarkerStarts(__m128i bytes) {
  const auto is = [bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  const __m128i letters = _mm_or_si128(_mm_or_si128(is('F'), is('G')), is('M'));
  // Each byte's follower moved to its place, and the last byte's taken as found.
  const __m128i followed =
      _mm_or_si128(_mm_srli_si128(_mm_or_si128(is('1'), is('6')), 1),
                   _mm_set_epi8(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  const __m128i signs = _mm_or_si128(is('('), is('%'));
  return static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_or_si128(_mm_and_si128(letters, followed), signs)));
}

constexpr bool IsMarkerStart(char c) {
  return c == '(' || c == '%' || c == 'F' || c == 'G' || c == 'M';
}

// MarkerStarts of the bytes of `line` from `from` on, at most kChunk of
// them: bit i stands for byte from + i. Reads no byte outside the line, so
// that a line may be a view into a larger buffer.
inline uint32_t MarkerStartsFrom(std::string_view line, size_t from) {
  const size_t left = line.size() - from;
  if (left >= kChunk) {
    return MarkerStarts(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + from)));
  }
  if (line.size() >= kChunk) {
    // The line's last kChunk bytes, without those before `from`.
    const char* const last = line.data() + line.size() - kChunk;
    return MarkerStarts(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last))) >> (kChunk - left);
  }
  // A line shorter than a chunk, a byte at a time: a copy into a chunk
  // would be read back before the copy's small stores have settled.
  uint32_t starts = 0;
  for (size_t i = 0; i < left; ++i) {
    starts |= static_cast<uint32_t>(IsMarkerStart(line[from + i])) << i;
  }
  return starts;
}

// Finds every marker of `line` in one pass up to its first "(". No word
// holds a "(", so a word found before it lies wholly in the code part. Each
// chunk of the line is searched for the bytes that may begin a marker all at
// once; most lines hold only a few of them.
Markers FindMarkers(std::string_view line) {
  Markers found;
  for (size_t from = 0; from < line.size(); from += kChunk) {
    for (uint32_t starts = MarkerStartsFrom(line, from); starts != 0; starts &= starts - 1) {
      const size_t i = from + static_cast<size_t>(std::countr_zero(starts));
      const int position = static_cast<int>(i) + 1;
      switch (line[i]) {
        case '(':
          found.comment = position;
          return found;
        case '%':
          if (found.percent == 0) found.percent = position;
          break;
        case 'F':
          if (found.feed == 0 && WordAt(line, i, kFeedWord)) found.feed = position;
          break;
        case 'G':
          if (found.pathControl == 0 && WordAt(line, i, kPathControlWord)) {
            found.pathControl = position;
          }
          break;
        case 'M':
          if (found.subprogramEnd == 0 && WordAt(line, i, kSubprogramEndWord)) {
            found.subprogramEnd = position;
          }
          break;
      }
    }
  }
  return found;
}

// Position of `marker` in the code part of the line, 0 when absent.
int CodePosition(std::string_view lineText, std::string_view marker) {
  return Instr(lineText.substr(0, static_cast<size_t>(ConvState.CommentEnd)), marker);
}

// The bytes of `lineText` before the marker at `position` (counted from 1).
std::string_view Before(std::string_view lineText, float position) {
  return lineText.substr(0, static_cast<size_t>(position) - 1);
}

// The bytes of `lineText` after the word at `position` (counted from 1).
std::string_view After(std::string_view lineText, float position, std::string_view word) {
  return lineText.substr(static_cast<size_t>(position) - 1 + word.size());
}

// A whole-line comment becomes a message: its first and last byte give way
// to "(MSG," and ")".
void RewriteComment(std::string_view lineText) {
  ConcatInto(Rewritten, {kMessageOpen, lineText.substr(1, lineText.size() - 2), kMessageClose});
  WriteLine(OutputFile, Rewritten);
}

void RewriteFeed(std::string_view lineText) {
  ConcatInto(Rewritten, {Before(lineText, ConvState.PosFeed), kFeedReplacement,
                         After(lineText, ConvState.PosFeed, kFeedWord)});
  WriteLine(OutputFile, Rewritten);
}

void RemovePathControl(std::string_view lineText) {
  ConcatInto(Rewritten, {Before(lineText, ConvState.PosG64),
                         After(lineText, ConvState.PosG64, kPathControlWord)});
  WriteLine(OutputFile, Rewritten);
}

// The subprogram end becomes the program end; the rest of the line goes.
void RewriteSubprogramEnd(std::string_view lineText) {
  ConcatInto(Rewritten, {Before(lineText, ConvState.PosM17), kProgramEndWord});
  WriteLine(OutputFile, Rewritten);
}

// Main program: the number after "MPF" is written as it reads.
void MainProgramNumber(std::string_view lineText) {
  ConvState.NumberPart = Mid(lineText, static_cast<int>(ConvState.PosMPF) + Len(kMainProgramWord));
  ConvState.NumValue = StoreSingle(TextToNumber(ConvState.NumberPart));
  CheckFloatFault();
  ConvState.ProgNumText = NumberToText(ConvState.NumValue);
}

// Subprogram: the last two digits move one place right behind a 0, so 1203
// becomes 12003. The arithmetic is 16-bit: 3300 and above overflow.
void SubprogramNumber(std::string_view lineText) {
  // The bytes after "SPF"; a line without it loses its first two bytes.
  const int tailLength =
      Len(lineText) - static_cast<int>(ConvState.PosSPF) + 1 - Len(kSubprogramWord);
  ConvState.NumberPart = Right(lineText, tailLength);
  ConvState.NumValue = StoreSingle(TextToNumber(ConvState.NumberPart));
  CheckFloatFault();
  const int16_t number = RoundToInt16(ConvState.NumValue);
  ConvState.Thousands = IntMultiply(IntDivide(number, 100), 1000);
  ConvState.Units = IntRemainder(number, 100);
  ConvState.ProgNumText = NumberToText(Add(ConvState.Units, ConvState.Thousands));
  CheckFloatFault();
}

}  // namespace

void RewriteProgramStart(std::string_view lineText) {
  WriteLine(OutputFile, Chr(kStartOfText));
  ConvState.PosSPF = CodePosition(lineText, kSubprogramWord);
  ConvState.PosMPF = CodePosition(lineText, kMainProgramWord);
  if (ConvState.PosMPF > 0) {
    CallSubroutine(MainProgramNumber, lineText);
  } else {
    CallSubroutine(SubprogramNumber, lineText);
  }
  // The first byte is the sign position of the display form.
  ConvState.ProgNumText = Mid(ConvState.ProgNumText, 2);
  WriteLine(OutputFile, Concat(Concat(kHeaderOpen, ConvState.ProgNumText), kHeaderClose));
}

void ConvertLine(std::string_view lineText) {
  // Rules look only at the code before the first "(": a comment may hold
  // any marker without changing the line's meaning. The converter's
  // variables take each position as it is decided; the decisions are made
  // on the whole numbers found.
  const Markers markers = FindMarkers(lineText);
  ConvState.PosComment = markers.comment;
  ConvState.CommentEnd = markers.comment > 0 ? markers.comment - 1 : Len(lineText);
  ConvState.PosPercent = markers.percent;
  if (markers.percent > 0) return CallSubroutine(RewriteProgramStart, lineText);
  if (markers.comment == 1) return CallSubroutine(RewriteComment, lineText);
  ConvState.PosFeed = markers.feed;
  if (markers.feed > 0) return CallSubroutine(RewriteFeed, lineText);
  ConvState.PosG64 = markers.pathControl;
  if (markers.pathControl > 0) return CallSubroutine(RemovePathControl, lineText);
  ConvState.PosM17 = markers.subprogramEnd;
  if (markers.subprogramEnd > 0) return CallSubroutine(RewriteSubprogramEnd, lineText);
  WriteLine(OutputFile, lineText);
}

void WriteEndOfText() { WriteLine(OutputFile, Chr(kEndOfText)); }

}  // namespace isoconv
