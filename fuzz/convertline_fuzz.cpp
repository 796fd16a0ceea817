// Fuzzes the rewrite of one line.
//
// The input bytes (cut to 255, at least 2) are one line as the line reader
// delivers it, with any byte in it, CR and LF included, handed over as a
// view of a buffer that holds the line and nothing more, so that a read
// beyond the line meets the address sanitizer. ConvertLine writes it to an
// output file of the scripted file services, which keep every write;
// WriteLine hands its text (nothing when it is empty) and then CR LF to them
// as two writes (support/textfile.h), so the writes read back as the
// WriteLine calls, whatever the text holds. Checked: a line is exactly one
// WriteLine with no error; a program start (a "%" before the first "(") is
// the start-of-text line and its header, two WriteLines with no error, or the
// start-of-text line alone followed by Overflow when the program number does
// not fit; no other error, no other count, no call left pending, and the
// header has its frame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/rules.h"
#include "dialogue/runtime/program.h"
#include "dialogue/runtime/runerror.h"
#include "dialogue/runtime/textfile.h"
#include "dialogue/state.h"
#include "testing/scripted_dosfile.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::vector<std::string> Written;  // the text of each WriteLine call
std::string Line;
std::string_view LineView;  // Line's bytes in a buffer of their size
uint16_t Raised = 0;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s; %zu WriteLine calls, error %u, line:", what, Written.size(), Raised);
  for (const char c : Line) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

// The texts of the WriteLine calls that made `writes`: a write followed by a
// CR LF is a text and its line end, a CR LF alone an empty text. A text that
// is itself CR LF reads the same as two empty ones would: a fault that
// turned one into the other is left to the other inputs to show.
std::vector<std::string> WriteLineTexts(const std::vector<std::string>& writes) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < writes.size(); ++i) {
    if (i + 1 < writes.size() && writes[i + 1] == kLineEnd) {
      texts.push_back(writes[i++]);
    } else if (writes[i] == kLineEnd) {
      texts.emplace_back();
    } else {
      Fail("a write that is no part of a WriteLine");
    }
  }
  return texts;
}

void NoteError() { Raised = isoconv::ErrorCode(); }

void ConvertOneLine() {
  isoconv::OpenForOutput(isoconv::OutputFile, "OUT.BOS");
  isoconv::CallSubroutine(isoconv::ConvertLine, LineView);
  if (isoconv::PendingCalls() != 0) Fail("a call left pending");
  isoconv::CloseAllFiles();
}

bool IsProgramStart(std::string_view line) {
  const size_t percent = line.find('%');
  return percent != std::string_view::npos && percent < line.find('(');
}

bool IsHeader(std::string_view text) {
  constexpr std::string_view kOpen = "(DFS,P";
  constexpr std::string_view kClose = ",,RWED)";
  return text.size() > kOpen.size() + kClose.size() && text.starts_with(kOpen) &&
         text.ends_with(kClose);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  Line.assign(reinterpret_cast<const char*>(bytes), size < 255 ? size : 255);
  const std::unique_ptr<char[]> exact(new char[Line.size()]);
  std::memcpy(exact.get(), Line.data(), Line.size());
  LineView = std::string_view(exact.get(), Line.size());
  Written.clear();
  Raised = 0;
  isoconv::testkit::ScriptedDosFiles files;
  files.KeepWrites();
  isoconv::SetProgramVariablesReset(isoconv::ClearConvState);
  isoconv::ResetProgramState();
  isoconv::SetErrorTrap(NoteError);
  isoconv::RunProtected(ConvertOneLine);
  isoconv::ResetProgramState();
  Written = WriteLineTexts(files.Writes());

  if (!IsProgramStart(Line)) {
    if (Raised != 0) Fail("a line raised an error");
    if (Written.size() != 1) Fail("a line is not one WriteLine");
    return 0;
  }
  if (Written.empty() || Written[0] != "\x02") Fail("a program start without start-of-text");
  if (Raised == isoconv::Overflow) {
    if (Written.size() != 1) Fail("an overflowing header wrote more than start-of-text");
    return 0;
  }
  if (Raised != 0) Fail("a program start raised an error other than Overflow");
  if (Written.size() != 2) Fail("a program start is not two WriteLines");
  if (!IsHeader(Written[1])) Fail("a header without its frame");
  return 0;
}
