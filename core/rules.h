// The rewrite rules that turn a Sinumerik 850 line into a CC-300 line: the
// one table of the words they look for, the scan that finds the markers of
// a line, and the rule that decides it. Everything here works on the line's
// bytes alone; core/converter.h applies the rules and writes the lines.
#ifndef ISOCONV_CORE_RULES_H_
#define ISOCONV_CORE_RULES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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
  std::string_view word;         // two bytes or more
  std::string_view replacement;  // empty: the word is removed
  bool dropsRest;                // whatever follows the word goes too
};

// The word rules, in the order in which they decide a line that holds more
// than one of their words. A "%" in the code makes a line a program start
// before any of them, and a "(" as its first byte makes it a message.
// Adding a rule is adding it here, with its rows in the rules' tests.
inline constexpr std::array<WordRule, 3> kWordRules = {{
    {LineAction::kFeed, "F1000", "F5000", false},
    {LineAction::kPathControl, "G64", "", false},
    {LineAction::kSubprogramEnd, "M17", "M30", true},
}};

// The markers that begin a comment and a program start.
inline constexpr char kCommentMarker = '(';
inline constexpr char kProgramStartMarker = '%';

inline constexpr size_t kAbsent = std::string_view::npos;

namespace rules_internal {
constexpr std::array<size_t, kWordRules.size()> NoWords() {
  std::array<size_t, kWordRules.size()> words{};
  words.fill(kAbsent);
  return words;
}
}  // namespace rules_internal

// Where the markers of a line stand, counted from 0, kAbsent when absent.
// The rules look only at the code part of a line: its bytes before the first
// "(", so that a comment may hold any marker without changing what the line
// does.
struct Markers {
  size_t codeEnd = 0;             // the first "(", or the length of the line
  size_t programStart = kAbsent;  // the first "%" of the code part
  // The first whole word of each rule of kWordRules in the code part.
  std::array<size_t, kWordRules.size()> words = rules_internal::NoWords();

  friend bool operator==(const Markers&, const Markers&) = default;
};

// The markers of `line`, found 16 bytes at a time. The line may be a view
// into a larger buffer: no byte beyond it is read.
Markers FindMarkers(std::string_view line);

// The same markers found byte by byte: what FindMarkers must give, for the
// tests and the fuzz target to hold it to.
Markers FindMarkersPlainly(std::string_view line);

// Applies the rules to `line`, of two bytes or more, and returns what they
// do with it: for a message or a word rule, with `out` made the rewritten
// line; for a program start, with `codeEnd` set to the end of the line's
// code part, for the header (core/header.h); kCopied when no rule applies.
LineAction ApplyRules(std::string_view line, std::string& out, size_t& codeEnd);

}  // namespace isoconv

#endif  // ISOCONV_CORE_RULES_H_
