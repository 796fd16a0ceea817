// The warnings of one conversion (core/warning_table.h): told of each line
// the converter takes on its own and of each plain run, it notes in the
// report what a machinist should check, each kind once with its first line
// and the count of lines that show it, and what a whole program or the
// whole file shows when it ends.
#ifndef ISOCONV_CORE_WARNING_WATCH_H_
#define ISOCONV_CORE_WARNING_WATCH_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/call_names.h"
#include "core/code_words.h"
#include "core/header.h"
#include "core/line_reader.h"
#include "core/report.h"
#include "core/rules.h"
#include "core/warning_table.h"
#include "core/watch_words.h"

namespace isoconv {

class WarningWatch {
 public:
  // Notes the kinds of `kinds` in `report`, which must outlive the watch;
  // for the set check, the calls, named calls only of `names` (none when
  // nullptr), which must outlive the watch too.
  WarningWatch(ConversionReport& report, WarningSet kinds, const CallNames* names = nullptr);

  // Whether the calls are noted, for the set check.
  bool LooksForCalls() const { return looksForCalls_; }

  // A line that the converter took on its own: `number` as the converter
  // numbers lines, what the rules did with it (nullptr for a line of 0 or 1
  // byte, which is dropped) and the line it wrote for it.
  void Line(const InputLine& line, uint64_t number, const RuleOutcome* outcome,
            std::string_view written);

  // A program-start line, with the markers of its code, which the
  // converter headed with `header` from what `program` tells.
  void ProgramStart(const InputLine& line, uint64_t number, const Markers& markers,
                    const ProgramNumber& program, std::string_view header);

  // A plain run of lines (core/line_reader.h) whose first line is `first`.
  void Run(const PlainRun& run, uint64_t first);

  // `count` bytes that follow an end-of-data byte 26 at `at`, where the
  // input ended.
  void DataAfterEnd(uint64_t count, TextPosition at);

  // The input ended at `end`: notes what the program under way and the
  // whole file show, and numbers every warning's line as an editor does.
  void Finish(TextPosition end);

 private:
  // The most values, lines and constructs a warning names.
  static constexpr size_t kMaxNamed = 3;

  // Where a kind shows: the line, as the converter numbers it and as an
  // editor counts it, and its block number.
  struct Spot {
    uint64_t number = 0;
    TextPosition at;
    std::string_view block;
  };

  // What a program, from one program-start line to the next, shows.
  struct Program {
    // The block numbers that stood at its lines' starts, a bit a number.
    std::vector<uint64_t> blocks;
    // The feeds: whether a cutting motion (G1 to G3) is in force, whether a
    // rewritten F1000 still decides the feed, the rewrites, the other F
    // values as written, and the motion blocks that ran at the new feed.
    bool cutting = false;
    bool reach = false;
    uint64_t rewrites = 0;
    TextPosition firstRewrite;
    std::string firstRewriteBlock;
    std::array<std::string, kMaxNamed> otherFeeds;
    std::array<double, kMaxNamed> otherValues{};
    uint8_t otherCount = 0;
    uint64_t motionBlocks = 0;
  };

  bool Looks(WarningKind kind) const { return kinds_.Has(kind); }
  Warning& Of(WarningKind kind) { return report_.warnings[static_cast<size_t>(kind)]; }
  // Notes that `spot` shows `kind`; the pieces of a line count once. The
  // detail is kept of the first line.
  void Note(WarningKind kind, const Spot& spot, std::string_view detail = {});
  void NoteNewerDialect(std::string_view shown, const Spot& spot);
  // A construct of ISO code of the form `form` (a bit of its own), as the
  // warning names it.
  void NoteIso(std::string_view name, uint32_t form, const Spot& spot);
  // Lines before the first program-start line, which warn once one comes.
  void SeeLineBeforeHeader(const Spot& spot, uint64_t lines);
  void NoteBytes(std::string_view written, const Spot& spot);
  // The block number `value` of the line of `spot`; returns whether it was
  // seen before in the program.
  bool SeeBlockNumber(uint64_t value);
  void NoteRepeat(const Spot& spot);
  void NoteRuleKinds(std::string_view text, const Spot& spot, const RuleOutcome& outcome,
                     const LineWords& words);
  void NoteNotCode(std::string_view code, const Spot& spot);
  // The motion and feed words of a line of code in the order of the lines,
  // the rewritten F1000 at `rewritten` (kAbsent for none) among them.
  void SeeFeeds(std::string_view code, const LineWords& words, Position rewritten,
                const Spot& spot);
  // The F word at `at` of `code`, which is no rewritten F1000.
  void SeeOtherFeed(std::string_view code, size_t at);
  void EndProgram();
  // Reads the words of a line taken on its own, through its marks or byte
  // by byte, noting the constructs of other dialects; sets `construct` where
  // it holds one of a later dialect's, and `code` to its code with its
  // comments made blanks where it holds any.
  LineWords ReadWords(std::string_view text, const LineMarks& marks, bool brackets,
                      const Spot& spot, bool& construct, std::string& code);
  void ReadWord(std::string_view text, size_t at, size_t codeStart, const Spot& spot,
                LineWords& words, bool& construct, size_t& skipTo);
  // The calls in the code `code` of a line (its comments blanks, cut at a
  // ";"), whose block number ends at `from`; `text` is the line itself,
  // whose "(" the named calls end at.
  void SeeCalls(std::string_view text, std::string_view code, size_t from, const Spot& spot);
  void NoteCall(std::string_view text, uint32_t number, bool named, const Spot& spot);
  // The L calls of a plain run's lines; the lone names are ReadRunLines'.
  void ReadRunCalls(const PlainRun& run, uint64_t first);
  // A name of names_ alone on the line `code` of a run, after its block
  // number `block`.
  [[gnu::noinline]] void SeeLoneName(std::string_view code, const BlockNumber& block,
                                     const Spot& spot);
  // The lines of a plain run, for the kinds that look at every line.
  void ReadRunLines(const PlainRun& run, uint64_t first);
  [[gnu::noinline]] void SeeRunLine(const PlainRun& run, uint64_t first, uint64_t line,
                                    size_t begin, size_t lf);
  void ReadRunFeeds(const PlainRun& run, uint64_t first);

  ConversionReport& report_;
  const WarningSet kinds_;
  const CallNames* const names_;
  const bool looksForCalls_;
  // Whether a name of names_ may stand alone on a line of a plain run.
  const bool loneNamesInRuns_;
  // Where each call stands in report_.calls, once it holds many, and the
  // line each was noted for last.
  std::unordered_map<std::string, size_t> callIndex_;
  std::vector<uint64_t> callNotedAt_;
  Program program_;
  // The line each kind was noted for last.
  std::array<uint64_t, kWarnings.size()> notedAt_{};
  // Whether a program-start line came, the lines before the first, and
  // whether a line of code came.
  bool headed_ = false;
  Warning before_;
  bool codeSeen_ = false;
  // ISO code: whether the first line of code begins with O and digits, the
  // constructs seen as the warning names them, their forms, and the lines.
  bool isoNumberFirst_ = false;
  std::vector<std::string> isoNames_;
  uint32_t isoForms_ = 0;
  TextPosition isoFirst_;
  std::string isoFirstBlock_;
  uint64_t isoLines_ = 0;
  uint64_t isoNotedAt_ = 0;
  // What the warnings that tell more than a line name.
  std::vector<std::string> dialectNames_;
  std::vector<std::string> feedValues_;
  uint64_t feedMotionBlocks_ = 0;
  std::vector<TextPosition> repeats_;
  // The block number of the line before, for a cut line's pieces, and of
  // the first line.
  std::string lineBlock_;
  std::string firstBlock_;
  // Room for a line's code with its comments made blanks.
  std::string code_;
  // The line taken last and where it began, for a byte 26 that stands in it.
  std::string_view last_;
  TextPosition lastAt_;
  bool lastWasRun_ = false;
};

inline bool WarningWatch::SeeBlockNumber(uint64_t value) {
  // Greater numbers are not looked at: no program has blocks of that many.
  constexpr uint64_t kMostBlocks = uint64_t{1} << 24;
  if (value >= kMostBlocks) [[unlikely]] {
    return false;
  }
  std::vector<uint64_t>& blocks = program_.blocks;
  if (value / kWordBits >= blocks.size()) [[unlikely]] {
    // Room for some more, so that a program's growing numbers seldom wait.
    blocks.resize(value / kWordBits + 16);
  }
  uint64_t& word = blocks[value / kWordBits];
  const uint64_t bit = uint64_t{1} << (value % kWordBits);
  const bool seen = (word & bit) != 0;
  word |= bit;
  return seen;
}

inline void WarningWatch::NoteRepeat(const Spot& spot) {
  constexpr size_t kIndex = static_cast<size_t>(WarningKind::kBlockNumberRepeated);
  if (!Looks(WarningKind::kBlockNumberRepeated) || notedAt_[kIndex] == spot.number) return;
  if (repeats_.size() < kMaxNamed) [[unlikely]] {
    repeats_.push_back(spot.at);
  }
  if (report_.warnings[kIndex].lines > 0) [[likely]] {
    notedAt_[kIndex] = spot.number;
    ++report_.warnings[kIndex].lines;
    return;
  }
  Note(WarningKind::kBlockNumberRepeated, spot);
}

}  // namespace isoconv

#endif  // ISOCONV_CORE_WARNING_WATCH_H_
