// The rewrite rules that turn a Sinumerik 850 line into a CC-300 line: the
// one table of the words they look for, the scan that finds the markers of
// a line, and the rule that decides it. Everything here works on the line's
// bytes alone; core/converter.h applies the rules and writes the lines.
//
// Comments nest: a "(" opens one, a "(" inside it a deeper one, and a ")"
// closes the innermost; a ")" outside every comment is code. The rules look
// only at the code, what stands outside every comment, so that a comment
// may hold any marker without changing what the line does.
#ifndef ISOCONV_CORE_RULES_H_
#define ISOCONV_CORE_RULES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/line_reader.h"

namespace isoconv {

// What the conversion does with an input line.
enum class LineAction : uint8_t {
  kDropped,        // 0 or 1 byte: nothing reaches the output
  kCopied,         // no rule applies: the line as it is
  kProgramStart,   // a "%" line: the start-of-text line and the program header
  kMessage,        // a whole-line comment: "(MSG," and ")" around its text
  kFeed,           // the word F1000 becomes F5000
  kPathControl,    // the word G64 is removed
  kSubprogramEnd,  // the word M17 becomes M30, and the rest of the line goes
};

// A rule that rewrites a word of the code: the word, which counts only
// where no digit follows it, and what takes its place.
struct WordRule {
  LineAction action;
  std::string_view word;         // three bytes or more, neither a "(" nor a ")"
  std::string_view replacement;  // empty: the word is removed
  bool dropsRest;                // whatever follows the word goes too
};

// The word rules, in the order in which they decide a line that holds more
// than one of their words. A "%" in the code makes a line a program start
// before any of them, and a whole-line comment is a message. Adding a rule
// is adding it here, with its rows in the rules' tests.
inline constexpr std::array<WordRule, 3> kWordRules = {{
    {LineAction::kFeed, "F1000", "F5000", false},
    {LineAction::kPathControl, "G64", "", false},
    {LineAction::kSubprogramEnd, "M17", "M30", true},
}};

inline constexpr char kCommentOpen = '(';
inline constexpr char kCommentClose = ')';
inline constexpr char kProgramStartMarker = '%';
// A later dialect's comment, which these rules do not know.
inline constexpr char kSemicolon = ';';

// A position in a line, counted from 0: 32 bits, as a line is short.
using Position = uint32_t;
inline constexpr Position kAbsent = UINT32_MAX;

namespace rules_internal {
constexpr std::array<Position, kWordRules.size()> NoWords() {
  std::array<Position, kWordRules.size()> words{};
  words.fill(kAbsent);
  return words;
}
}  // namespace rules_internal

// What a line's code holds, positions counted from 0, kAbsent when absent.
struct Markers {
  Position programStart = kAbsent;  // the first "%"
  // The first whole word of each rule of kWordRules.
  std::array<Position, kWordRules.size()> words = rules_internal::NoWords();
  Position semicolon = kAbsent;  // the first ";"
  // Whether a rule's word stands there in other letters, as "f1000", which
  // no rule converts.
  bool otherCaseWord = false;
  // Whether the line, its comments too, holds a byte outside printable
  // ASCII (32 to 126) other than TAB.
  bool unusualBytes = false;

  friend bool operator==(const Markers&, const Markers&) = default;
};

// The markers of `line`, found 16 bytes at a time. The line may be a view
// into a larger buffer: no byte beyond it is read.
Markers FindMarkers(std::string_view line);

// The same from the marks of the line's block (core/line_reader.h), when
// it has them: only the bytes they mark are looked at.
Markers FindMarkers(std::string_view line, const LineMarks& marks);

// The same markers found byte by byte: what FindMarkers must give, for the
// tests and the fuzz target to hold it to.
Markers FindMarkersPlainly(std::string_view line);

// The position of the first `word` in the code of `line`, kAbsent when it
// stands there nowhere.
Position FindInCode(std::string_view line, std::string_view word);

// A line that begins with "(" is a whole-line comment when, its trailing
// blanks (spaces and TABs) set aside, it ends with ")" and holds no code but
// blanks, or when its first comment never closes. Its message is the text
// between its first "(" and its last ")", or, for a comment that never
// closes, all after the "(" without the trailing blanks.
struct WholeLineComment {
  bool whole = false;
  bool unclosed = false;  // its first comment never closes
  std::string_view text;  // the message's text
};
WholeLineComment AsWholeLineComment(std::string_view line);

// What the rules did with a line, besides the line they wrote.
struct RuleOutcome {
  LineAction action = LineAction::kCopied;
  Markers markers;
  // Where the marker that decided the rule stands: the "%" of a program
  // start, or the word of a word rule; kAbsent for the others.
  Position at = kAbsent;
  bool unclosedComment = false;  // a message made of a comment that never closes
};

// Applies the rules to `line`, of two bytes or more: for a message or a word
// rule, `out` is made the rewritten line. A program start's header is
// core/header.h's; kCopied is the line as it is. `marks`, when it has them,
// are what the line reader's scan of the line's block found
// (core/line_reader.h), which saves the rules their own.
RuleOutcome ApplyRules(std::string_view line, std::string& out, const LineMarks& marks = {});

}  // namespace isoconv

#endif  // ISOCONV_CORE_RULES_H_
