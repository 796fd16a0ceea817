// Text strings: byte strings of 0 to 32,767 bytes holding code page 866
// characters, with positions counted from 1. These are the string operations
// the converter is written in; each raises the run-time error of its misuse.
#ifndef ISOCONV_DIALOGUE_RUNTIME_TEXT_H_
#define ISOCONV_DIALOGUE_RUNTIME_TEXT_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace isoconv {

// The longest text string; a longer concatenation raises StringTooLong.
constexpr int kMaxTextLength = 32767;

// Number of bytes in `text`.
inline int Len(std::string_view text) { return static_cast<int>(text.size()); }

// `first` followed by `second`. Raises StringTooLong when the result would
// be longer than kMaxTextLength.
std::string Concat(std::string_view first, std::string_view second);

// Makes `result` the `parts` one after another, in the room it already has:
// a loop that builds its lines in the same string allocates nothing once the
// string has held its longest line. No part may lie in `result`. Raises
// StringTooLong, leaving `result` as it was, when the result would be longer
// than kMaxTextLength.
void ConcatInto(std::string& result, std::initializer_list<std::string_view> parts);

// The first `count` bytes of `text`, the whole of it when `count` is larger.
// Raises BadArgument for a negative count.
std::string Left(std::string_view text, int count);

// The last `count` bytes of `text`, the whole of it when `count` is larger.
// Raises BadArgument for a negative count.
std::string Right(std::string_view text, int count);

// `count` bytes of `text` from position `start`, fewer at its end; empty when
// `start` lies beyond the end. Raises BadArgument for a start below 1 or a
// negative count.
std::string Mid(std::string_view text, int start, int count);

// The bytes of `text` from position `start` to its end.
std::string Mid(std::string_view text, int start);

// Position of the first occurrence of `pattern` in `text`: 0 when absent or
// when `text` is empty; 1 for an empty pattern in a non-empty text.
int Instr(std::string_view text, std::string_view pattern);

// `count` copies of the byte `byteValue`. Raises BadArgument for a negative
// count or a byte value outside 0 to 255.
std::string StringOf(int count, int byteValue);

// The one-byte string holding `byteValue`. Raises BadArgument outside 0 to 255.
std::string Chr(int byteValue);

}  // namespace isoconv

#endif  // ISOCONV_DIALOGUE_RUNTIME_TEXT_H_
