// What a conversion did and what it could not do: the counts of its lines
// and rules, the program headers it wrote, and the warnings a machinist
// should check. The converter (core/converter.h) fills one in as it goes;
// the command line shows it.
#ifndef ISOCONV_CORE_REPORT_H_
#define ISOCONV_CORE_REPORT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace isoconv {

// The kinds of warning, each about something the rules leave as it is or do
// not convert. None changes a byte of the output.
enum class WarningKind : uint8_t {
  kNoHeader,           // no program-start line: no start-of-text line, no header
  kNoProgramNumber,    // a program-start line whose header reads P0 for want of a number
  kLinesBeforeHeader,  // lines before the first program-start line
  kSecondHeader,       // another program-start line: a second header inside the output
  kCutLine,            // a line longer than 255 bytes, cut into pieces
  kUnusualBytes,       // bytes outside printable ASCII, copied as they are
  kDataAfterEnd,       // bytes after an end-of-data byte 26, ignored
  kOtherCaseWord,      // a rule's word in other letters (f1000), not converted
  kAfterSemicolon,     // a rule rewrote a marker that stands after a ";"
  kNewerDialect,       // a construct of a later Sinumerik dialect
  kUnclosedComment,    // a whole-line comment without its ")"
};

struct WarningInfo {
  WarningKind kind;
  std::string_view name;  // for machines, as JSON's "kind"
  std::string_view text;  // for people; a "%s" stands for the warning's detail
};

// Every kind with its name and text, in the order in which they are shown.
inline constexpr std::array<WarningInfo, 11> kWarnings = {{
    {WarningKind::kNoHeader, "no-header",
     "no program-start line (% with MPF or SPF): the output has no start-of-text line and no "
     "(DFS,...) header"},
    {WarningKind::kNoProgramNumber, "no-program-number",
     "program-start line without a program number: its header reads P0"},
    {WarningKind::kLinesBeforeHeader, "lines-before-header",
     "line before the program-start line: it stands ahead of the start-of-text line"},
    {WarningKind::kSecondHeader, "second-header",
     "second program-start line: a second start-of-text line and header inside the output"},
    {WarningKind::kCutLine, "cut-line", "line longer than 255 bytes, cut into pieces"},
    {WarningKind::kUnusualBytes, "bytes",
     "bytes outside printable ASCII (other than TAB), copied as they are"},
    {WarningKind::kDataAfterEnd, "data-after-end", "%s after the end-of-data byte 26 are ignored"},
    {WarningKind::kOtherCaseWord, "lower-case-word",
     "a word of the rules in other letters (f1000, g64, m17) is not converted"},
    {WarningKind::kAfterSemicolon, "after-semicolon",
     "a rule rewrote a word that stands after a ';', which newer controls read as a comment"},
    {WarningKind::kNewerDialect, "newer-dialect",
     "a construct of a later Sinumerik dialect (%s), which the rules do not convert"},
    {WarningKind::kUnclosedComment, "unclosed-comment",
     "whole-line comment without its ')': converted whole"},
}};

constexpr const WarningInfo& InfoOf(WarningKind kind) {
  return kWarnings[static_cast<size_t>(kind)];
}

// One kind of warning in one file: the line where it showed first, counted
// as the converter counts lines, and how many lines showed it.
struct Warning {
  uint64_t line = 0;
  uint64_t lines = 0;  // 0: the kind did not show
  std::string detail;  // what "%s" in its text stands for
};

// A program header the conversion wrote.
struct HeaderSeen {
  uint64_t line = 0;
  std::string_view kind;  // "MPF", "SPF", or "" for a line with neither
  std::string number;     // as the header shows it: "12003"
};

struct ConversionReport {
  // Lines as the line rule numbers them; a cut line is read once, and each
  // of its pieces is written or dropped.
  uint64_t linesRead = 0;
  uint64_t linesWritten = 0;  // reached the output, rewritten or not
  uint64_t linesDropped = 0;  // 0 or 1 byte
  uint64_t linesCut = 0;
  // The rules that applied.
  uint64_t headers = 0;
  uint64_t messages = 0;
  uint64_t feeds = 0;
  uint64_t pathControls = 0;
  uint64_t subprogramEnds = 0;
  std::vector<HeaderSeen> headerList;
  std::array<Warning, kWarnings.size()> warnings;

  const Warning& WarningOf(WarningKind kind) const { return warnings[static_cast<size_t>(kind)]; }
  // How many kinds of warning showed.
  int WarningKinds() const;
  // The warning text of `kind` with its detail in place.
  std::string WarningText(WarningKind kind) const;
};

}  // namespace isoconv

#endif  // ISOCONV_CORE_REPORT_H_
