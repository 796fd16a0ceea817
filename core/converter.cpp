#include "core/converter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "core/arithmetic.h"
#include "core/code_words.h"
#include "core/header.h"
#include "core/report.h"
#include "core/rules.h"

namespace isoconv {

namespace {

constexpr std::string_view kStartOfText = "\x02";
constexpr std::string_view kEndOfText = "\x03";

// Room for the longest rewritten line of a line the line rule delivers, so
// that converting takes no memory line by line.
constexpr size_t kRewrittenRoom = 512;

// A line's marks where it has none: the rules search it themselves.
constexpr LineMarks kNoMarks;

}  // namespace

Converter::Converter(LineSink& sink, ConversionObserver* observer, WarningSet warnings)
    : sink_(sink), observer_(observer), ownReport_(std::in_place), report_(*ownReport_) {
  rewritten_.reserve(kRewrittenRoom);
  if (!warnings.Empty()) watch_.emplace(report_, warnings);
  // The headers' arithmetic runs as it did on the old machine.
  SetNumericEnvironment();
}

Converter::Converter(LineSink& sink, ConversionObserver* observer, WarningSet warnings,
                     ConversionReport& report, const CallNames* names)
    : sink_(sink), observer_(observer), report_(report) {
  report_.Clear();
  rewritten_.reserve(kRewrittenRoom);
  if (!warnings.Empty()) watch_.emplace(report_, warnings, names);
  SetNumericEnvironment();
}

RunError Converter::Convert(const InputLine& line) {
  if (!line.continued) [[likely]] {
    ++number_;
    ++report_.linesRead;
  } else if (cutAt_ != number_) {
    ++report_.linesCut;
    cutAt_ = number_;
  }
  const std::string_view text = line.text;
  // Lines of 0 or 1 byte never reach the output.
  if (text.size() <= 1) {
    ++report_.linesDropped;
    if (watch_) watch_->Line(line, number_, nullptr, {});
    if (observer_ != nullptr) [[unlikely]]
      Tell(line, LineAction::kDropped, {}, {}, 0);
    return {};
  }
  // Marks made for the rules alone hide what the warnings look for.
  const LineMarks& marks =
      !watch_ || (line.marks.arrays != nullptr && line.marks.arrays->forWarnings) ? line.marks
                                                                                  : kNoMarks;
  const RuleOutcome outcome = ApplyRules(text, rewritten_, marks);
  CountLine(outcome);
  if (outcome.action == LineAction::kProgramStart) [[unlikely]] {
    return StartProgram(line, outcome);
  }
  const std::string_view written = outcome.action == LineAction::kCopied ? text : rewritten_;
  if (watch_) watch_->Line(line, number_, &outcome, written);
  if (const RunError failure = Write(written)) return failure;
  if (observer_ != nullptr) [[unlikely]]
    Tell(line, outcome.action, written, {}, 1);
  return {};
}

// The start-of-text line and the header in place of a program-start line.
RunError Converter::StartProgram(const InputLine& line, const RuleOutcome& outcome) {
  // The start-of-text line stands in the output even when the header then
  // fails.
  if (const RunError failure = Write(kStartOfText)) return failure;
  ProgramNumber program;
  if (const RunError failure = ProgramHeader(line.text, rewritten_, &program)) return failure;
  if (const RunError failure = Write(rewritten_)) return failure;
  ++report_.headers;
  if (watch_) watch_->ProgramStart(line, number_, outcome.markers, program, rewritten_);
  constexpr size_t kFrame = sizeof("(DFS,P") - 1;
  constexpr size_t kClose = sizeof(",,RWED)") - 1;
  HeaderSeen& header = report_.headerList.emplace_back();
  header.line = line.at.lineFeeds + 1;
  header.kind = program.kind;
  header.number = rewritten_.substr(kFrame, rewritten_.size() - kFrame - kClose);
  header.lineByCarriageReturns = line.at.carriageReturns + 1;
  if (watch_ && watch_->LooksForCalls()) {
    const HeaderOrigin origin = HeaderOriginOf(line.text, outcome.markers.programStart, program);
    header.old = origin.old;
    header.subprogram = origin.subprogram;
    header.block = BlockNumberOf(line.text).text;
  }
  if (observer_ != nullptr) [[unlikely]] {
    Tell(line, LineAction::kProgramStart, kStartOfText, rewritten_, 2);
  }
  return {};
}

// Counts what the rules did with a line.
void Converter::CountLine(const RuleOutcome& outcome) {
  ++report_.linesWritten;
  if (outcome.rule < kWordRules.size()) {
    ++report_.ruleCounts[outcome.rule];
  } else if (outcome.action == LineAction::kMessage) {
    ++report_.messages;
  }
}

RunError Converter::ConvertPlainRun(const PlainRun& run) {
  const uint64_t first = number_ + 1;
  number_ += run.lines;
  report_.linesRead += run.lines;
  report_.linesWritten += run.lines;
  if (watch_) watch_->Run(run, first);
  return sink_.PutLines(run.text);
}

RunError Converter::Finish(TextPosition end) {
  if (watch_) watch_->Finish(end);
  // A file without any LF has its lines counted by its CRs.
  if (end.lineFeeds == 0) {
    for (HeaderSeen& header : report_.headerList) header.line = header.lineByCarriageReturns;
  }
  return Write(kEndOfText);
}

void Converter::NoteDataAfterEnd(uint64_t count, TextPosition at) {
  if (watch_) watch_->DataAfterEnd(count, at);
}

RunError ConvertReader(LineReader& reader, Converter& converter, bool runs,
                       const std::function<void()>& progress) {
  constexpr int kLinesPerProgress = 4096;
  int untilProgress = kLinesPerProgress;
  RunError failure;
  // A plain run of marks made for the rules alone may hold lines that a
  // warning looks at.
  runs = runs &&
         (!converter.LooksForWarnings() || reader.MarksMadeFor() == MarksFor::kRulesAndWarnings);
  // Made once: a run taken sets every field that is read of it.
  PlainRun run;
  while (!reader.AtEnd() && failure.ok()) {
    if (runs && reader.TakePlainRun(run)) {
      failure = converter.ConvertPlainRun(run);
      untilProgress -= static_cast<int>(std::min<uint64_t>(run.lines, kLinesPerProgress));
    } else {
      // The line is converted where it stands in the input's block.
      InputLine line;
      failure = reader.TakeLine(line);
      if (failure.ok()) failure = converter.Convert(line);
      --untilProgress;
    }
    if (untilProgress <= 0) [[unlikely]] {
      untilProgress = kLinesPerProgress;
      progress();
    }
  }
  return failure;
}

void Converter::Tell(const InputLine& line, LineAction action, std::string_view first,
                     std::string_view second, uint8_t count) {
  LineEvent event;
  event.number = number_;
  event.continued = line.continued;
  event.action = action;
  event.input = line.text;
  event.output = {first, second};
  event.outputCount = count;
  observer_->Saw(event);
}

}  // namespace isoconv
