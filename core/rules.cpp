#include "core/rules.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace isoconv {

namespace {

constexpr std::string_view kMessageOpen = "(MSG,";
constexpr std::string_view kMessageClose = ")";

static_assert(
    [] {
      for (const WordRule& rule : kWordRules) {
        if (rule.word.size() < 2) return false;
        for (const char c : rule.word) {
          if (c == kCommentOpen || c == kCommentClose || (c >= 'a' && c <= 'z')) return false;
        }
      }
      return true;
    }(),
    "the scan looks for a word by its first two bytes, a word lies wholly in the code, and "
    "only a lower-case letter makes it stand in other letters");

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether byte `b` lies outside printable ASCII and is no TAB.
constexpr bool IsUnusual(unsigned char b) { return (b < 0x20 && b != '\t') || b >= 0x7f; }

// Whether `word` stands at `at` in `line` with no digit after it: exactly,
// or, with `anyCase`, in any letters.
inline bool WordAt(std::string_view line, size_t at, std::string_view word, bool anyCase) {
  if (line.size() - at < word.size()) return false;
  // A byte at a time: the words are a few bytes long, and most candidates
  // differ in their second.
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = line[at + i];
    if (c != word[i] && (!anyCase || Upper(c) != Upper(word[i]))) return false;
  }
  const size_t after = at + word.size();
  return after >= line.size() || !IsDigit(line[after]);
}

// Notes in `found` what the code byte at `at` begins, when it is the first
// of its kind. Words in other letters are left to NoteRareBytes.
[[gnu::always_inline]] inline void NoteCodeAt(std::string_view line, size_t at, Markers& found) {
  const char byte = line[at];
  if (byte == kProgramStartMarker) {
    if (found.programStart == kAbsent) found.programStart = at;
    return;
  }
  if (byte == kSemicolon) {
    if (found.semicolon == kAbsent) found.semicolon = at;
    return;
  }
  for (size_t r = 0; r < kWordRules.size(); ++r) {
    if (found.words[r] == kAbsent && byte == kWordRules[r].word[0] &&
        WordAt(line, at, kWordRules[r].word, false)) {
      found.words[r] = at;
    }
  }
}

// Follows the comments through the byte at `at`, which may open or close
// one, and notes what it begins when it stands in the code.
[[gnu::always_inline]] inline void NoteMarkerAt(std::string_view line, size_t at, size_t& depth,
                                                Markers& found) {
  const char byte = line[at];
  if (byte == kCommentOpen) {
    ++depth;
  } else if (byte == kCommentClose) {
    if (depth > 0) --depth;
  } else if (depth == 0) {
    NoteCodeAt(line, at, found);
  }
}

// A set of up to 16 bytes.
struct ByteSet {
  char bytes[16] = {};
  size_t count = 0;
  constexpr void Add(char byte) {
    for (size_t i = 0; i < count; ++i) {
      if (bytes[i] == byte) return;
    }
    bytes[count++] = byte;
  }
};

// The bytes at `index` of the rules' words.
template <size_t index>
constexpr ByteSet WordBytes() {
  static_assert(kWordRules.size() <= 16);
  ByteSet set;
  for (const WordRule& rule : kWordRules) set.Add(rule.word[index]);
  return set;
}
template <size_t index>
constexpr ByteSet kWordBytes = WordBytes<index>();

// The bytes that the scan leaves to a look of its own, as they are rare in
// part programs: those outside printable ASCII, other than TAB, and the
// lower-case letters, without which no rule's word stands in other letters
// (the words are written in capitals), and the few bytes beside them.
constexpr bool IsRare(unsigned char b) { return (b < 0x20 && b != '\t') || b > 0x60; }

// What each byte is to the scan: one that may begin a marker (a sign, or the
// first byte of a word), a rare one, or both.
enum : uint8_t { kMayBegin = 1, kRare = 2 };
constexpr std::array<uint8_t, 256> kByteKinds = [] {
  std::array<uint8_t, 256> kinds{};
  for (const char sign : {kCommentOpen, kCommentClose, kProgramStartMarker, kSemicolon}) {
    kinds[static_cast<unsigned char>(sign)] |= kMayBegin;
  }
  for (const WordRule& rule : kWordRules) {
    kinds[static_cast<unsigned char>(rule.word[0])] |= kMayBegin;
  }
  for (size_t b = 0; b < 256; ++b) {
    if (IsRare(static_cast<unsigned char>(b))) kinds[b] |= kRare;
  }
  return kinds;
}();

constexpr size_t kChunk = 16;

// A mask of the bytes of `bytes` that equal a byte of kWordBytes<index>:
// each byte a constant of its own, so that its compare needs no setting up.
template <size_t index, size_t... i>
inline __m128i AnyWordByte(__m128i bytes, std::index_sequence<i...>) {
  __m128i any = _mm_setzero_si128();
  ((any = _mm_or_si128(any, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kWordBytes<index>.bytes[i])))),
   ...);
  return any;
}

template <size_t index>
inline __m128i AnyWordByte(__m128i bytes) {
  return AnyWordByte<index>(bytes, std::make_index_sequence<kWordBytes<index>.count>());
}

// The bytes of a chunk that may begin a marker: a sign, or a byte that
// begins one of the rules' words and is followed by a byte that is second
// in one of them. The last byte's follower lies in the next
// chunk, so there the first byte alone counts. The sets come from
// kWordRules; a candidate that begins no word is told apart by the look at
// the line that follows.
inline uint32_t MarkerStarts(__m128i bytes) {
  const auto is = [bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  const __m128i lastByte = _mm_set_epi8(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  // Each byte's follower moved to its place, and the last byte's taken as found.
  const __m128i followed = _mm_or_si128(_mm_srli_si128(AnyWordByte<1>(bytes), 1), lastByte);
  const __m128i words = _mm_and_si128(AnyWordByte<0>(bytes), followed);
  // "(" and ")" differ in their lowest bit alone.
  static_assert((kCommentOpen | 1) == kCommentClose);
  const __m128i parens =
      _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(1)), _mm_set1_epi8(kCommentClose));
  const __m128i signs = _mm_or_si128(parens, _mm_or_si128(is(kProgramStartMarker), is(kSemicolon)));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(words, signs)));
}

// The rare bytes of a chunk (IsRare): those that lie, less 32, above 64
// counted without sign, which is a signed compare once 128 is taken off.
inline __m128i RareBytes(__m128i bytes) {
  const __m128i shifted = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - 0x20)));
  return _mm_andnot_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')),
                          _mm_cmpgt_epi8(shifted, _mm_set1_epi8(0x40 - 0x80)));
}

// Scans the bytes of `line` from `from` on, at most kChunk of them: returns
// MarkerStarts, bit i for byte from + i, and adds their rare bytes to
// `rare`. Reads no byte outside the line.
inline uint32_t ScanFrom(std::string_view line, size_t from, __m128i& rare) {
  const size_t left = line.size() - from;
  if (left >= kChunk) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + from));
    rare = _mm_or_si128(rare, RareBytes(bytes));
    return MarkerStarts(bytes);
  }
  if (line.size() >= kChunk) {
    // The line's last kChunk bytes, without those before `from`, which were
    // scanned already.
    const char* const last = line.data() + line.size() - kChunk;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
    rare = _mm_or_si128(rare, RareBytes(bytes));
    return MarkerStarts(bytes) >> (kChunk - left);
  }
  // A line shorter than a chunk, a byte at a time: a copy into a chunk
  // would be read back before the copy's small stores have settled.
  uint32_t starts = 0;
  uint8_t kinds = 0;
  for (size_t i = 0; i < left; ++i) {
    const uint8_t kind = kByteKinds[static_cast<unsigned char>(line[from + i])];
    starts |= static_cast<uint32_t>(kind & kMayBegin) << i;
    kinds |= kind;
  }
  if ((kinds & kRare) != 0) rare = _mm_set1_epi8(-1);
  return starts;
}

// Notes what the rare bytes of `line` show: bytes outside printable ASCII,
// anywhere in the line, and a rule's word in other letters in its code.
[[gnu::noinline]] void NoteRareBytes(std::string_view line, Markers& found) {
  size_t depth = 0;
  for (size_t at = 0; at < line.size(); ++at) {
    const char byte = line[at];
    if (IsUnusual(static_cast<unsigned char>(byte))) found.unusualBytes = true;
    if (byte == kCommentOpen) {
      ++depth;
    } else if (byte == kCommentClose) {
      if (depth > 0) --depth;
    } else if (depth == 0 && byte >= 'a' && byte <= 'z' && !found.otherCaseWord) {
      for (const WordRule& rule : kWordRules) {
        if (WordAt(line, at, rule.word, true)) found.otherCaseWord = true;
      }
    }
  }
}

// FindMarkers, inline where the rules apply. Each chunk of the line is
// searched for the bytes that may begin a marker all at once; most lines
// hold only a few of them.
inline Markers FindMarkersInLine(std::string_view line) {
  Markers found;
  size_t depth = 0;
  __m128i rare = _mm_setzero_si128();
  for (size_t from = 0; from < line.size(); from += kChunk) {
    for (uint32_t starts = ScanFrom(line, from, rare); starts != 0; starts &= starts - 1) {
      NoteMarkerAt(line, from + static_cast<size_t>(std::countr_zero(starts)), depth, found);
    }
  }
  if (_mm_movemask_epi8(rare) != 0) [[unlikely]] {
    NoteRareBytes(line, found);
  }
  return found;
}

}  // namespace

Markers FindMarkers(std::string_view line) { return FindMarkersInLine(line); }

Markers FindMarkersPlainly(std::string_view line) {
  Markers found;
  size_t depth = 0;
  for (size_t at = 0; at < line.size(); ++at) {
    const char byte = line[at];
    found.unusualBytes = found.unusualBytes || IsUnusual(static_cast<unsigned char>(byte));
    if (byte == kCommentOpen) {
      ++depth;
      continue;
    }
    if (byte == kCommentClose) {
      if (depth > 0) --depth;
      continue;
    }
    if (depth > 0) continue;
    if (byte == kProgramStartMarker && found.programStart == kAbsent) found.programStart = at;
    if (byte == kSemicolon && found.semicolon == kAbsent) found.semicolon = at;
    const std::string_view rest = line.substr(at);
    for (size_t r = 0; r < kWordRules.size(); ++r) {
      const std::string_view word = kWordRules[r].word;
      if (Upper(byte) != Upper(word[0]) || rest.size() < word.size()) continue;
      if (rest.size() > word.size() && IsDigit(rest[word.size()])) continue;
      const std::string_view here = rest.substr(0, word.size());
      if (here == word) {
        if (found.words[r] == kAbsent) found.words[r] = at;
        continue;
      }
      bool sameLetters = true;
      for (size_t i = 0; i < word.size(); ++i) {
        sameLetters = sameLetters && Upper(here[i]) == Upper(word[i]);
      }
      found.otherCaseWord = found.otherCaseWord || sameLetters;
    }
  }
  return found;
}

size_t FindInCode(std::string_view line, std::string_view word) {
  size_t depth = 0;
  for (size_t at = 0; at < line.size(); ++at) {
    if (line[at] == kCommentOpen) {
      ++depth;
    } else if (line[at] == kCommentClose) {
      if (depth > 0) --depth;
    } else if (depth == 0 && line.substr(at, word.size()) == word) {
      return at;
    }
  }
  return kAbsent;
}

WholeLineComment AsWholeLineComment(std::string_view line) {
  WholeLineComment comment;
  if (line.empty() || line[0] != kCommentOpen) return comment;
  size_t depth = 0;
  bool firstClosed = false;
  bool code = false;
  for (const char byte : line) {
    if (byte == kCommentOpen) {
      ++depth;
    } else if (byte == kCommentClose && depth > 0) {
      if (--depth == 0) firstClosed = true;
    } else if (depth == 0 && !IsBlank(byte)) {
      code = true;  // a ")" outside every comment is code too
    }
  }
  size_t end = line.size();
  while (end > 1 && IsBlank(line[end - 1])) --end;
  if (!firstClosed) {
    comment.whole = true;
    comment.unclosed = true;
    comment.text = line.substr(1, end - 1);
  } else if (!code && line[end - 1] == kCommentClose) {
    comment.whole = true;
    comment.text = line.substr(1, end - 2);
  }
  return comment;
}

RuleOutcome ApplyRules(std::string_view line, std::string& out) {
  RuleOutcome outcome;
  outcome.markers = FindMarkersInLine(line);
  const Markers& markers = outcome.markers;
  if (line[0] == kCommentOpen) {
    const WholeLineComment comment = AsWholeLineComment(line);
    if (comment.whole) {
      out.assign(kMessageOpen);
      out.append(comment.text);
      out.append(kMessageClose);
      outcome.action = LineAction::kMessage;
      outcome.unclosedComment = comment.unclosed;
      return outcome;
    }
  }
  if (markers.programStart != kAbsent) {
    outcome.action = LineAction::kProgramStart;
    outcome.at = markers.programStart;
    return outcome;
  }
  for (size_t r = 0; r < kWordRules.size(); ++r) {
    const size_t at = markers.words[r];
    if (at == kAbsent) continue;
    const WordRule& rule = kWordRules[r];
    out.assign(line.substr(0, at));
    out.append(rule.replacement);
    if (!rule.dropsRest) out.append(line.substr(at + rule.word.size()));
    outcome.action = rule.action;
    outcome.at = at;
    return outcome;
  }
  return outcome;
}

}  // namespace isoconv
