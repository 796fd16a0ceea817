// The warning watch over plain runs of lines (core/line_reader.h): their
// lines read whole, in one loop, for the kinds that look at every line.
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

namespace {

// Whether the rest of a run's line, from `p` to its CR, is blanks, one word
// of a capital and name bytes, and blanks: what a lone name of a plain run
// looks like.
inline bool OneWordAfter(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  if (!IsCapital(*p)) return false;
  for (++p; IsNameByte(*p); ++p) {
  }
  while (*p == ' ' || *p == '\t') ++p;
  return *p == '\r';
}

}  // namespace

void WarningWatch::Run(const PlainRun& run, uint64_t first) {
  lastWasRun_ = true;
  if (!headed_ || first == 1) [[unlikely]] {
    const std::string_view block = BlockNumberOf(run.text).text;
    if (first == 1) firstBlock_.assign(block);
    if (!headed_) SeeLineBeforeHeader({first, run.at, block}, run.lines);
  }
  if (!codeSeen_) [[unlikely]] {
    for (const char c : run.text) codeSeen_ = codeSeen_ || !(IsBlank(c) || c == '\r' || c == '\n');
  }
  if (Looks(WarningKind::kBlockNumberRepeated) || Looks(WarningKind::kNotCode) ||
      loneNamesInRuns_) {
    ReadRunLines(run, first);
  }
  if (Looks(WarningKind::kFeedAmongFeeds)) ReadRunFeeds(run, first);
  if (looksForCalls_) ReadRunCalls(run, first);
}

// A line of a run that ReadRunLines leaves to a closer look: its `line`th,
// from `begin` to its CR LF at `lf`, whose block number it has seen already
// where it read one.
void WarningWatch::SeeRunLine(const PlainRun& run, uint64_t first, uint64_t line, size_t begin,
                              size_t lf) {
  const std::string_view text = run.text.substr(begin, lf - 1 - begin);
  const BlockNumber block = BlockNumberOf(text);
  const Spot spot{
      first + line, {run.at.lineFeeds + line, run.at.carriageReturns + line}, block.text};
  if (loneNamesInRuns_) SeeLoneName(text, block, spot);
  if (block.text.empty()) {
    NoteNotCode(text, spot);
    return;
  }
  // A number the quick look read is in the bits already: there it repeats.
  const uint64_t value = block.value;
  const bool read = text[0] == 'N' && value < program_.blocks.size() * kWordBits;
  if (read || SeeBlockNumber(value)) NoteRepeat(spot);
}

// The block number at the start of each line of a run, and the lines with
// no address word. Most lines begin with N and digits, which are read
// here; the others, and a repeated number, go to SeeRunLine, but for a
// repeat once the warning names the lines it names, which is only counted.
void WarningWatch::ReadRunLines(const PlainRun& run, uint64_t first) {
  const char* const bytes = run.text.data();
  const size_t size = run.text.size();
  // The bits of the numbers seen, which a closer look may move.
  uint64_t* blocks = program_.blocks.data();
  uint64_t known = program_.blocks.size() * kWordBits;
  const bool counting = Looks(WarningKind::kBlockNumberRepeated) &&
                        Of(WarningKind::kBlockNumberRepeated).lines > 0 &&
                        repeats_.size() == kMaxNamed;
  uint64_t counted = 0;
  uint64_t line = 0;  // of the run
  const size_t loneNameRoom = loneNamesInRuns_ ? names_->LongestInPlainRuns() + 1 : 0;
  size_t lineBegin = 0;
  const auto seeLine = [&](size_t lf) {
    // Every line of a run ends in CR LF: the digits end before it.
    const char* p = bytes + lineBegin;
    unsigned digit = static_cast<unsigned char>(p[1]) - '0';
    if (p[0] == 'N' && digit <= 9) [[likely]] {
      uint64_t value = digit;
      for (p += 2; (digit = static_cast<unsigned char>(*p) - '0') <= 9; ++p)
        value = value * 10 + digit;
      // A line longer than a blank and the longest name can be one only
      // where blanks end it.
      const size_t rest = static_cast<size_t>(bytes + lf - 1 - p);
      if (loneNamesInRuns_ && (rest <= loneNameRoom || IsBlank(bytes[lf - 2])) && OneWordAfter(p))
          [[unlikely]] {
        const std::string_view text = run.text.substr(lineBegin, lf - 1 - lineBegin);
        const BlockNumber block = BlockNumberOf(text);
        SeeLoneName(
            text, block,
            {first + line, {run.at.lineFeeds + line, run.at.carriageReturns + line}, block.text});
      }
      if (value < known) [[likely]] {
        const uint64_t bit = uint64_t{1} << (value % kWordBits);
        const uint64_t word = blocks[value / kWordBits];
        blocks[value / kWordBits] = word | bit;
        if ((word & bit) == 0) [[likely]] {
          return;
        }
        if (counting) {
          ++counted;
          return;
        }
      }
    }
    SeeRunLine(run, first, line, lineBegin, lf);
    blocks = program_.blocks.data();
    known = program_.blocks.size() * kWordBits;
  };
  if (MarkedForWarnings(run.marks)) [[likely]] {
    const uint64_t* const lfs = run.marks.arrays->lfs;
    const size_t begin = run.marks.offset;
    const size_t firstWord = begin / kWordBits;
    const size_t lastWord = (begin + size - 1) / kWordBits;
    // The run ends in an LF: the last word's bits past it are none of its.
    const uint64_t lastBits =
        lfs[lastWord] & (~uint64_t{0} >> (kWordBits - 1 - (begin + size - 1) % kWordBits));
    uint64_t bits = lfs[firstWord] & (~uint64_t{0} << (begin % kWordBits));
    for (size_t w = firstWord;; bits = lfs[++w]) {
      if (w == lastWord) bits &= lastBits;
      for (; bits != 0; bits &= bits - 1) {
        const size_t lf = w * kWordBits + static_cast<size_t>(std::countr_zero(bits)) - begin;
        seeLine(lf);
        lineBegin = lf + 1;
        ++line;
      }
      if (w == lastWord) break;
    }
  } else {
    for (size_t lf = 0; lf < size; ++lf) {
      if (bytes[lf] != '\n') continue;
      seeLine(lf);
      lineBegin = lf + 1;
      ++line;
    }
  }
  if (counted > 0) {
    Of(WarningKind::kBlockNumberRepeated).lines += counted;
    notedAt_[static_cast<size_t>(WarningKind::kBlockNumberRepeated)] = first + run.lines - 1;
  }
}

// The feeds of a run: its lines one by one while a rewritten F1000 still
// decides the feed; otherwise only its F words, while the program names
// fewer than three other values, and the last motion word, which stays in
// force after the run.
void WarningWatch::ReadRunFeeds(const PlainRun& run, uint64_t first) {
  Program& program = program_;
  std::string_view text = run.text;
  const bool marked = MarkedForWarnings(run.marks);
  size_t from = 0;
  uint64_t line = 0;
  while (program.reach && from < text.size()) {
    const size_t lf = text.find('\n', from);
    const std::string_view code = text.substr(from, lf - 1 - from);
    LineWords words;
    if (marked) {
      // The line's F and G words, as the marks show them.
      const uint64_t* const looks = run.marks.arrays->looks;
      const size_t begin = run.marks.offset + from;
      const size_t end = begin + code.size();
      for (size_t w = begin / kWordBits; w * kWordBits < end; ++w) {
        for (uint64_t bits = looks[w] & MaskOf(w, begin, end); bits != 0; bits &= bits - 1) {
          const size_t at = w * kWordBits + static_cast<size_t>(std::countr_zero(bits)) - begin;
          if (BeginsWord(code, at)) ReadMotionOrFeed(code, at, words);
        }
      }
    } else {
      words = ReadMotionAndFeeds(code);
    }
    SeeFeeds(code, words, kAbsent,
             {first + line, {run.at.lineFeeds + line, run.at.carriageReturns + line}, {}});
    from = lf + 1;
    ++line;
  }
  if (from == text.size()) return;
  text = text.substr(from);
  // The F words, each in its line, which may be a dwell block.
  const auto feedAt = [&](size_t at) {
    if (program.otherCount == kMaxNamed || !BeginsWord(text, at)) return;
    const size_t lineBegin = text.rfind('\n', at) + 1;  // npos + 1 is 0
    const std::string_view code = text.substr(lineBegin, text.find('\r', at) - lineBegin);
    if (!ReadMotionAndFeeds(code).dwell) SeeOtherFeed(code, at - lineBegin);
  };
  // The last motion word, found from the end.
  const auto motionAt = [&](size_t at) {
    if (!BeginsWord(text, at)) return false;
    const GWord word = GWordAt(text, at);
    if (word != GWord::kRapid && word != GWord::kCutting) return false;
    program.cutting = word == GWord::kCutting;
    return true;
  };
  if (!marked) {
    for (size_t at = 0; at < text.size(); ++at) {
      if (text[at] == 'F') feedAt(at);
    }
    for (size_t at = text.size(); at-- > 0;) {
      if (text[at] == 'G' && motionAt(at)) break;
    }
    return;
  }
  const uint64_t* const looks = run.marks.arrays->looks;
  const size_t begin = run.marks.offset + from;
  const size_t end = run.marks.offset + run.text.size();
  if (program.otherCount < kMaxNamed) {
    for (size_t w = begin / kWordBits; w * kWordBits < end; ++w) {
      for (uint64_t bits = looks[w] & MaskOf(w, begin, end); bits != 0; bits &= bits - 1) {
        const size_t at = w * kWordBits + static_cast<size_t>(std::countr_zero(bits)) - begin;
        if (text[at] == 'F') feedAt(at);
      }
    }
  }
  for (size_t w = (end - 1) / kWordBits + 1; w-- > begin / kWordBits;) {
    for (uint64_t bits = looks[w] & MaskOf(w, begin, end); bits != 0;
         bits &= ~(uint64_t{1} << (63 - std::countl_zero(bits)))) {
      const size_t at = w * kWordBits + 63 - static_cast<size_t>(std::countl_zero(bits)) - begin;
      if (text[at] == 'G' && motionAt(at)) return;
    }
  }
}

}  // namespace isoconv
