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
      }
      return true;
    }(),
    "the scan looks for a word by its first two bytes");

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the word of `rule` stands at `at` in `line` with no digit after
// it. The word's bytes are compared all at once.
inline bool WordAt(std::string_view line, size_t at, std::string_view word) {
  if (line.size() - at < word.size()) return false;
  if (std::memcmp(line.data() + at, word.data(), word.size()) != 0) return false;
  const size_t after = at + word.size();
  return after >= line.size() || !IsDigit(line[after]);
}

// Notes in `found` what the byte at `at` begins, when it is the first of
// its kind; returns false at the "(" that ends the code part.
inline bool NoteMarkerAt(std::string_view line, size_t at, Markers& found) {
  const char byte = line[at];
  if (byte == kCommentMarker) {
    found.codeEnd = at;
    return false;
  }
  if (byte == kProgramStartMarker) {
    if (found.programStart == kAbsent) found.programStart = at;
    return true;
  }
  for (size_t r = 0; r < kWordRules.size(); ++r) {
    if (found.words[r] == kAbsent && byte == kWordRules[r].word[0] &&
        WordAt(line, at, kWordRules[r].word)) {
      found.words[r] = at;
    }
  }
  return true;
}

// The bytes that may begin a marker, for the lines too short for a chunk.
constexpr std::array<bool, 256> kMayBeginMarker = [] {
  std::array<bool, 256> may{};
  may[static_cast<unsigned char>(kCommentMarker)] = true;
  may[static_cast<unsigned char>(kProgramStartMarker)] = true;
  for (const WordRule& rule : kWordRules) may[static_cast<unsigned char>(rule.word[0])] = true;
  return may;
}();

constexpr size_t kChunk = 16;

// A set of up to 16 bytes.
struct ByteSet {
  char bytes[16] = {};
  size_t count = 0;
};

// The distinct bytes at `index` of the rules' words.
template <size_t index>
constexpr ByteSet DistinctWordBytes() {
  static_assert(kWordRules.size() <= 16);
  ByteSet distinct;
  for (const WordRule& rule : kWordRules) {
    const char byte = rule.word[index];
    bool known = false;
    for (size_t i = 0; i < distinct.count; ++i) known = known || distinct.bytes[i] == byte;
    if (!known) distinct.bytes[distinct.count++] = byte;
  }
  return distinct;
}
template <size_t index>
constexpr ByteSet kWordBytes = DistinctWordBytes<index>();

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

// Bit i set where byte i of `bytes` may begin a marker: a "(" or a "%", or
// a byte that begins one of the rules' words and is followed by a byte that
// is second in one of them. The last byte's follower lies in the next chunk,
// so there the first byte alone counts. The sets come from kWordRules, whose
// loops the compiler unrolls; a candidate that begins no word is told apart
// by the look at the line that follows.
inline uint32_t MarkerStarts(__m128i bytes) {
  const auto is = [bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  const __m128i lastByte = _mm_set_epi8(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  // Each byte's follower moved to its place, and the last byte's taken as found.
  const __m128i followed = _mm_or_si128(_mm_srli_si128(AnyWordByte<1>(bytes), 1), lastByte);
  const __m128i words = _mm_and_si128(AnyWordByte<0>(bytes), followed);
  const __m128i signs = _mm_or_si128(is(kCommentMarker), is(kProgramStartMarker));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(words, signs)));
}

// MarkerStarts of the bytes of `line` from `from` on, at most kChunk of
// them: bit i stands for byte from + i. Reads no byte outside the line.
inline uint32_t MarkerStartsFrom(std::string_view line, size_t from) {
  const size_t left = line.size() - from;
  if (left >= kChunk) {
    return MarkerStarts(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + from)));
  }
  if (line.size() >= kChunk) {
    // The line's last kChunk bytes, without those before `from`.
    const char* const last = line.data() + line.size() - kChunk;
    return MarkerStarts(_mm_loadu_si128(reinterpret_cast<const __m128i*>(last))) >> (kChunk - left);
  }
  // A line shorter than a chunk, a byte at a time: a copy into a chunk
  // would be read back before the copy's small stores have settled.
  uint32_t starts = 0;
  for (size_t i = 0; i < left; ++i) {
    starts |= static_cast<uint32_t>(kMayBeginMarker[static_cast<unsigned char>(line[from + i])])
              << i;
  }
  return starts;
}

// FindMarkers, inline where the rules apply.
inline Markers FindMarkersInLine(std::string_view line) {
  // Each chunk of the line is searched for the bytes that may begin a
  // marker all at once; most lines hold only a few of them. No word holds a
  // "(", so a word found before it lies wholly in the code part.
  Markers found;
  found.codeEnd = line.size();
  for (size_t from = 0; from < line.size(); from += kChunk) {
    for (uint32_t starts = MarkerStartsFrom(line, from); starts != 0; starts &= starts - 1) {
      if (!NoteMarkerAt(line, from + static_cast<size_t>(std::countr_zero(starts)), found)) {
        return found;
      }
    }
  }
  return found;
}

}  // namespace

Markers FindMarkers(std::string_view line) { return FindMarkersInLine(line); }

Markers FindMarkersPlainly(std::string_view line) {
  Markers found;
  found.codeEnd = std::min(line.find(kCommentMarker), line.size());
  const std::string_view code = line.substr(0, found.codeEnd);
  found.programStart = code.find(kProgramStartMarker);
  for (size_t r = 0; r < kWordRules.size(); ++r) {
    size_t at = code.find(kWordRules[r].word);
    while (at != kAbsent && !WordAt(code, at, kWordRules[r].word)) {
      at = code.find(kWordRules[r].word, at + 1);
    }
    found.words[r] = at;
  }
  return found;
}

LineAction ApplyRules(std::string_view line, std::string& out, size_t& codeEnd) {
  const Markers markers = FindMarkersInLine(line);
  if (markers.programStart != kAbsent) {
    codeEnd = markers.codeEnd;
    return LineAction::kProgramStart;
  }
  if (markers.codeEnd == 0) {
    // A whole-line comment: its first and last byte give way to "(MSG," and ")".
    out.assign(kMessageOpen);
    out.append(line.substr(1, line.size() - 2));
    out.append(kMessageClose);
    return LineAction::kMessage;
  }
  for (size_t r = 0; r < kWordRules.size(); ++r) {
    const size_t at = markers.words[r];
    if (at == kAbsent) continue;
    const WordRule& rule = kWordRules[r];
    out.assign(line.substr(0, at));
    out.append(rule.replacement);
    if (!rule.dropsRest) out.append(line.substr(at + rule.word.size()));
    return rule.action;
  }
  return LineAction::kCopied;
}

}  // namespace isoconv
