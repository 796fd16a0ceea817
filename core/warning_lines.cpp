// The warning watch over a line taken on its own: its words read through
// its marks or byte by byte, and the kinds of the rule that took it.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/code_words.h"
#include "core/rule_table.h"
#include "core/rules.h"
#include "core/warning_table.h"
#include "core/warning_watch.h"
#include "core/watch_words.h"

namespace isoconv {

// One byte that the warnings look at in the code of a line taken on its own.
void WarningWatch::ReadWord(std::string_view text, size_t at, size_t codeStart, const Spot& spot,
                            LineWords& words, bool& construct, size_t& skipTo) {
  const char c = text[at];
  if (IsCapital(c) && at > 0 && IsCapital(text[at - 1])) {
    // A name of two capitals or more, looked at once.
    const NameSpan span = NameAround(text, at);
    std::string_view shown;
    if (ConstructAt(text, span, shown) != nullptr) {
      construct = true;
      NoteNewerDialect(shown, spot);
    }
    skipTo = span.end;
    return;
  }
  if (!BeginsWord(text, at)) return;
  if (ReadMotionOrFeed(text, at, words)) return;
  switch (c) {
    case 'O':
      if (at == codeStart && at + 1 < text.size() && IsDigit(text[at + 1])) {
        words.numbered = true;
        NoteIso(text.substr(at, NumberAfter(text, at).end - at), 2, spot);
      }
      break;
    case 'P':
      if (NumberAfter(text, at).digits) {
        const std::string_view before = WordBefore(text, at);
        if (before == "M98" || before == "G65") NoteIso(std::string(before) + " P", 4, spot);
      }
      break;
    case 'L':
      words.mayCall = true;
      break;
    case '#':
      if (at + 1 < text.size() && (IsDigit(text[at + 1]) || text[at + 1] == '[')) {
        NoteIso("# variables", 8, spot);
      }
      break;
    default:
      break;
  }
}

LineWords WarningWatch::ReadWords(std::string_view text, const LineMarks& marks, bool brackets,
                                  const Spot& spot, bool& construct, std::string& code) {
  LineWords words;
  size_t codeStart = 0;
  while (codeStart < text.size() && IsBlank(text[codeStart])) ++codeStart;
  size_t skipTo = 0;  // past a name looked at already
  if (MarkedForWarnings(marks)) {
    const uint64_t* const looks = marks.arrays->looks;
    const size_t begin = marks.offset;
    const size_t end = begin + text.size();
    // Where comments stand in the line, the kinds read its code alone.
    std::array<uint64_t, 6> codeBits;
    if (brackets) CodeBits(text, marks, codeBits);
    const size_t firstWord = begin / kWordBits;
    for (size_t w = firstWord; w * kWordBits < end; ++w) {
      uint64_t bits = looks[w] & MaskOf(w, begin, end);
      if (brackets) bits &= codeBits[w - firstWord];
      for (; bits != 0; bits &= bits - 1) {
        const size_t at = w * kWordBits + static_cast<size_t>(std::countr_zero(bits)) - begin;
        // The words of most lines, G and F words, read here.
        const char c = text[at];
        if ((c == 'G' || c == 'F') && BeginsWord(text, at)) [[likely]] {
          ReadMotionOrFeed(text, at, words);
          continue;
        }
        if (at >= skipTo) ReadWord(text, at, codeStart, spot, words, construct, skipTo);
      }
    }
  } else {
    size_t depth = 0;
    for (size_t at = 0; at < text.size(); ++at) {
      const bool isCode = IsCodeByte(text[at], depth) && text[at] != kSemicolon;
      if (isCode && at >= skipTo && IsLooked(text, at)) {
        ReadWord(text, at, codeStart, spot, words, construct, skipTo);
      }
    }
  }
  if (brackets && (words.turningCycle != 0 || program_.reach)) Blanked(text, code);
  if (words.turningCycle != 0) {
    const std::string_view view = brackets ? std::string_view(code) : text;
    if (HoldsWord(view, 'P') && HoldsWord(view, 'Q')) {
      const size_t g = words.turningCycle - 1;
      NoteIso(std::string(text.substr(g, 3)) + " P Q", 1, spot);
    }
  }
  return words;
}

void WarningWatch::NoteRuleKinds(std::string_view text, const Spot& spot,
                                 const RuleOutcome& outcome, const LineWords& words) {
  const WordRule& rule = kWordRules[outcome.rule];
  const size_t at = outcome.at;
  const size_t after = at + rule.word.size();
  const Markers& markers = outcome.markers;
  // Another rule's word, or the rule's own word again, that the rule left.
  for (size_t r = 0; r < kWordRules.size(); ++r) {
    const Position left = r == outcome.rule ? markers.again[r] : markers.words[r];
    if (left == kAbsent || (rule.dropsRest && left > at)) continue;
    Note(WarningKind::kWordLeft, spot,
         (r == outcome.rule ? "a second " : "") + std::string(kWordRules[r].word));
    break;
  }
  switch (outcome.action) {
    case LineAction::kFeed: {
      if (words.dwell) Note(WarningKind::kDwellFeed, spot);
      if (at > 0 && IsLetter(text[at - 1])) {
        const NameSpan span = NameAround(text, at);
        Note(WarningKind::kFeedInWord, spot, text.substr(span.begin, span.end - span.begin));
      } else if (after < text.size() && text[after] == '.') {
        size_t end = after + 1;
        bool zeros = true;
        for (; end < text.size() && IsDigit(text[end]); ++end) zeros = zeros && text[end] == '0';
        if (!zeros) Note(WarningKind::kFeedInWord, spot, text.substr(at, end - at));
      }
      break;
    }
    case LineAction::kPathControl: {
      size_t p = after;
      while (p < text.size() && IsBlank(text[p])) ++p;
      if (p < text.size() && text[p] == 'P') {
        const WordNumber number = NumberAfter(text, p);
        if (number.digits) Note(WarningKind::kParameterLeft, spot, text.substr(p, number.end - p));
      }
      break;
    }
    case LineAction::kSubprogramEnd: {
      // The words of the code after M17, which went with the rest of the line.
      std::string dropped;
      size_t count = 0;
      bool comment = false;
      size_t depth = 0;
      for (size_t p = after; p < text.size();) {
        if (!IsCodeByte(text[p], depth) || text[p] == kSemicolon) {
          comment = comment || depth > 0;
          ++p;
          continue;
        }
        if (IsBlank(text[p])) {
          ++p;
          continue;
        }
        size_t end = p;
        size_t probe = depth;
        bool word = false;  // a letter or a digit in it: other bytes alone make no word
        while (end < text.size() && !IsBlank(text[end]) && text[end] != kCommentOpen &&
               text[end] != kSemicolon && IsCodeByte(text[end], probe)) {
          word = word || IsNameByte(text[end]);
          ++end;
        }
        if (word && ++count <= kMaxNamed) {
          dropped += (dropped.empty() ? "" : ", ") + std::string(text.substr(p, end - p));
        }
        p = end;
      }
      if (count > 0)
        Note(WarningKind::kWordsDropped, spot, dropped + (comment ? ", a comment" : ""));
      break;
    }
    case LineAction::kDropped:
    case LineAction::kCopied:
    case LineAction::kProgramStart:
    case LineAction::kMessage:
      break;
  }
}

void WarningWatch::Line(const InputLine& line, uint64_t number, const RuleOutcome* outcome,
                        std::string_view written) {
  const std::string_view text = line.text;
  last_ = text;
  lastAt_ = line.at;
  lastWasRun_ = false;
  BlockNumber block;
  if (!line.continued) {
    size_t length;
    if (text.size() >= 9 && QuickBlockNumber(text.data(), block.value, length)) {
      block.text = text.substr(0, length);
    } else {
      block = BlockNumberOf(text);
    }
    // A line of 255 bytes may go on in pieces, which bear its block number.
    if (text.size() == 255) lineBlock_.assign(block.text);
    if (number == 1) firstBlock_.assign(block.text);
  }
  const Spot spot{number, line.at, line.continued ? std::string_view(lineBlock_) : block.text};
  if (line.continued) Note(WarningKind::kCutLine, spot);
  if (outcome == nullptr) return;
  if (!line.continued && !headed_) SeeLineBeforeHeader(spot, 1);
  const Markers& markers = outcome->markers;
  if (markers.unusualBytes) [[unlikely]] {
    NoteBytes(written, spot);
  }
  if (markers.otherCaseWord) [[unlikely]] {
    Note(WarningKind::kOtherCaseWord, spot);
  }
  if (outcome->unclosedComment) Note(WarningKind::kUnclosedComment, spot);
  // A message holds no code.
  if (outcome->action == LineAction::kMessage) return;
  bool construct = markers.semicolon != kAbsent;
  if (construct) NoteNewerDialect("; comments", spot);
  std::string& blanked = code_;
  blanked.clear();
  const LineWords words = ReadWords(text, line.marks, markers.brackets, spot, construct, blanked);
  // The code with its comments made blanks, where the kinds read it whole.
  const bool copied =
      outcome->action == LineAction::kCopied && !construct && !line.continued && block.text.empty();
  if (markers.brackets && blanked.empty() && (copied || !codeSeen_)) Blanked(text, blanked);
  // Where it holds comments but no kind reads its code whole, the F words
  // and their numbers stand in the code alike.
  const std::string_view code = blanked.empty() ? text : std::string_view(blanked);
  if (!codeSeen_) {
    for (const char c : code) codeSeen_ = codeSeen_ || !IsBlank(c);
    isoNumberFirst_ = codeSeen_ && words.numbered;
  }
  if (!block.text.empty() && SeeBlockNumber(block.value)) NoteRepeat(spot);
  const Position rewritten = outcome->action == LineAction::kFeed ? outcome->at : kAbsent;
  if (Looks(WarningKind::kFeedAmongFeeds)) SeeFeeds(code, words, rewritten, spot);
  if (outcome->rule < kWordRules.size()) NoteRuleKinds(text, spot, *outcome, words);
  // The block number is an address word itself.
  if (copied) NoteNotCode(code, spot);
  if (looksForCalls_) {
    const size_t from = block.text.empty() ? 0
                                           : static_cast<size_t>(block.text.data() - text.data()) +
                                                 block.text.size();
    if (words.mayCall ||
        MayHoldNamedCall(text, from, markers.brackets, names_ != nullptr ? names_->Longest() : 0)) {
      if (markers.brackets && blanked.empty()) Blanked(text, blanked);
      std::string_view callCode = blanked.empty() ? text : std::string_view(blanked);
      if (markers.semicolon != kAbsent) callCode = callCode.substr(0, markers.semicolon);
      SeeCalls(text, callCode, from, spot);
    }
  }
}

}  // namespace isoconv
