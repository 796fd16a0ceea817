#include "converter/rules.h"

#include <cstring>
#include <string>
#include <string_view>

#include "converter/state.h"
#include "support/numeric.h"
#include "support/numtext.h"
#include "support/runerror.h"
#include "support/text.h"
#include "support/textfile.h"

namespace isoconv {

namespace {

constexpr int kStartOfText = 2;
constexpr int kEndOfText = 3;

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

// The bytes that may begin a marker.
constexpr const char* kMarkerStarts = "(%FGM";

// Whether `word` stands at `at` in `line` with no digit after it. Compared
// byte by byte: the words are short and most candidates differ at once.
bool WordAt(std::string_view line, size_t at, std::string_view word) {
  if (line.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (line[at + i] != word[i]) return false;
  }
  const size_t after = at + word.size();
  return after >= line.size() || line[after] < '0' || line[after] > '9';
}

// Finds every marker of `line` in one pass up to its first "(". No word
// holds a "(", so a word found before it lies wholly in the code part. The
// C library finds each next byte that may begin a marker; it also stops at
// a byte 0, which a std::string keeps after its last byte, and at any byte
// 0 inside the line.
Markers FindMarkers(const std::string& line) {
  Markers found;
  const char* const bytes = line.c_str();
  for (size_t i = std::strcspn(bytes, kMarkerStarts); i < line.size();
       i += 1 + std::strcspn(bytes + i + 1, kMarkerStarts)) {
    const int position = static_cast<int>(i) + 1;
    switch (bytes[i]) {
      case '(':
        found.comment = position;
        return found;
      case '%':
        if (found.percent == 0) found.percent = position;
        break;
      case 'F':
        if (found.feed == 0 && WordAt(line, i, "F1000")) found.feed = position;
        break;
      case 'G':
        if (found.pathControl == 0 && WordAt(line, i, "G64")) found.pathControl = position;
        break;
      case 'M':
        if (found.subprogramEnd == 0 && WordAt(line, i, "M17")) found.subprogramEnd = position;
        break;
    }
  }
  return found;
}

// Position of `marker` in the code part of the line, 0 when absent.
int CodePosition(const std::string& lineText, std::string_view marker) {
  return Instr(std::string_view(lineText).substr(0, static_cast<size_t>(ConvState.CommentEnd)),
               marker);
}

// A whole-line comment becomes a message: its first and last byte give way
// to "(MSG," and ")".
void RewriteComment(const std::string& lineText) {
  ConvState.Tail = Mid(lineText, 2, Len(lineText) - 2);
  WriteLine(OutputFile, Concat(Concat("(MSG,", ConvState.Tail), ")"));
}

void RewriteFeed(const std::string& lineText) {
  const int p = static_cast<int>(ConvState.PosFeed);
  ConvState.Head = Left(lineText, p - 1);
  ConvState.Tail = Right(lineText, Len(lineText) - p - 4);
  WriteLine(OutputFile, Concat(Concat(ConvState.Head, "F5000"), ConvState.Tail));
}

void RemovePathControl(const std::string& lineText) {
  const int p = static_cast<int>(ConvState.PosG64);
  ConvState.Head = Left(lineText, p - 1);
  ConvState.Tail = Right(lineText, Len(lineText) - p - 2);
  WriteLine(OutputFile, Concat(ConvState.Head, ConvState.Tail));
}

// The subprogram end becomes the program end; the rest of the line goes.
void RewriteSubprogramEnd(const std::string& lineText) {
  ConvState.Head = Left(lineText, static_cast<int>(ConvState.PosM17) - 1);
  WriteLine(OutputFile, Concat(ConvState.Head, "M30"));
}

// Main program: the number after "MPF" is written as it reads.
void MainProgramNumber(const std::string& lineText) {
  ConvState.NumberPart = Mid(lineText, static_cast<int>(ConvState.PosMPF) + 3);
  ConvState.NumValue = StoreSingle(TextToNumber(ConvState.NumberPart));
  CheckFloatFault();
  ConvState.ProgNumText = NumberToText(ConvState.NumValue);
}

// Subprogram: the last two digits move one place right behind a 0, so 1203
// becomes 12003. The arithmetic is 16-bit: 3300 and above overflow.
void SubprogramNumber(const std::string& lineText) {
  const int tailLength = Len(lineText) - static_cast<int>(ConvState.PosSPF) - 2;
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

void RewriteProgramStart(const std::string& lineText) {
  WriteLine(OutputFile, Chr(kStartOfText));
  ConvState.PosSPF = CodePosition(lineText, "SPF");
  ConvState.PosMPF = CodePosition(lineText, "MPF");
  if (ConvState.PosMPF > 0) {
    CallSubroutine(MainProgramNumber, lineText);
  } else {
    CallSubroutine(SubprogramNumber, lineText);
  }
  // The first byte is the sign position of the display form.
  ConvState.ProgNumText = Mid(ConvState.ProgNumText, 2);
  WriteLine(OutputFile, Concat(Concat("(DFS,P", ConvState.ProgNumText), ",,RWED)"));
}

void ConvertLine(const std::string& lineText) {
  // Rules look only at the code before the first "(": a comment may hold
  // any marker without changing the line's meaning.
  const Markers markers = FindMarkers(lineText);
  ConvState.PosComment = markers.comment;
  ConvState.CommentEnd = ConvState.PosComment > 0 ? ConvState.PosComment - 1 : Len(lineText);
  ConvState.PosPercent = markers.percent;
  if (ConvState.PosPercent > 0) return CallSubroutine(RewriteProgramStart, lineText);
  if (ConvState.PosComment == 1) return CallSubroutine(RewriteComment, lineText);
  ConvState.PosFeed = markers.feed;
  if (ConvState.PosFeed > 0) return CallSubroutine(RewriteFeed, lineText);
  ConvState.PosG64 = markers.pathControl;
  if (ConvState.PosG64 > 0) return CallSubroutine(RemovePathControl, lineText);
  ConvState.PosM17 = markers.subprogramEnd;
  if (ConvState.PosM17 > 0) return CallSubroutine(RewriteSubprogramEnd, lineText);
  WriteLine(OutputFile, lineText);
}

void WriteEndOfText() { WriteLine(OutputFile, Chr(kEndOfText)); }

}  // namespace isoconv
