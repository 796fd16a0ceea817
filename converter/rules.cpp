#include "converter/rules.h"

#include "converter/state.h"
#include "support/numtext.h"
#include "support/runerror.h"
#include "support/text.h"
#include "support/textfile.h"

namespace isoconv {

namespace {

constexpr int kStartOfText = 2;
constexpr int kEndOfText = 3;

// Position of the first occurrence of `word` in the code part of the line
// (the bytes before CommentEnd) that is not followed by a digit, so that
// "F1000" never matches inside "F10000". 0 when there is none.
int WordPosition(const std::string& lineText, std::string_view word) {
  const std::string_view code =
      std::string_view(lineText).substr(0, static_cast<size_t>(ConvState.CommentEnd));
  for (size_t from = 0;;) {
    const size_t at = code.find(word, from);
    if (at == std::string_view::npos) return 0;
    const size_t after = at + word.size();
    if (after >= lineText.size() || lineText[after] < '0' || lineText[after] > '9') {
      return static_cast<int>(at) + 1;
    }
    from = at + 1;
  }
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
  ConvState.PosFeed = ConvState.PosG64 = ConvState.PosM17 = 0;
  ConvState.PosComment = Instr(lineText, "(");
  ConvState.CommentEnd = ConvState.PosComment > 0 ? ConvState.PosComment - 1 : Len(lineText);
  ConvState.PosPercent = CodePosition(lineText, "%");
  if (ConvState.PosPercent > 0) return CallSubroutine(RewriteProgramStart, lineText);
  if (ConvState.PosComment == 1) return CallSubroutine(RewriteComment, lineText);
  ConvState.PosFeed = WordPosition(lineText, "F1000");
  if (ConvState.PosFeed > 0) return CallSubroutine(RewriteFeed, lineText);
  ConvState.PosG64 = WordPosition(lineText, "G64");
  if (ConvState.PosG64 > 0) return CallSubroutine(RemovePathControl, lineText);
  ConvState.PosM17 = WordPosition(lineText, "M17");
  if (ConvState.PosM17 > 0) return CallSubroutine(RewriteSubprogramEnd, lineText);
  WriteLine(OutputFile, lineText);
}

void WriteEndOfText() { WriteLine(OutputFile, Chr(kEndOfText)); }

}  // namespace isoconv
