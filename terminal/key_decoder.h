// Turns the bytes a terminal sends into the keys of terminal/keys.h.
#ifndef ISOCONV_TERMINAL_KEY_DECODER_H_
#define ISOCONV_TERMINAL_KEY_DECODER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/keys.h"

namespace isoconv {

// The first key in a run of bytes from a terminal, and how many bytes it took.
struct DecodedKey {
  Key key;
  size_t length;  // 0: the bytes are only the start of a longer sequence
};

// Turns the bytes a terminal sends into keys. A key that types no byte (an
// arrow, Home, a function key, a character beyond code page 866) is taken
// whole, so that none of its bytes is left behind as a key of its own. ESC
// begins such a key only before "[", "O" or the rest of one of the
// terminal's own sequences; before anything else it is the Esc key and the
// bytes after it are keys of their own (Alt with a key gives Esc, then the
// key). DEL and BS are both Backspace.
class KeyDecoder {
 public:
  // `leftArrow` is the terminal's own sequence for the Left arrow, if it has
  // one; `otherKeys` are its sequences for keys that type no byte. Of both,
  // only sequences that begin with ESC count: a key that sends a single byte
  // is that byte's key. `utf8` tells whether characters beyond ASCII come in
  // UTF-8 (otherwise each such byte is one key, itself when `cp866` and
  // without a byte when not).
  KeyDecoder(std::string leftArrow, std::vector<std::string> otherKeys, bool utf8, bool cp866);

  // Decodes the key that `bytes` (not empty) begins with. When the bytes are
  // only the start of a longer sequence and `moreMayFollow`, returns length
  // 0; otherwise decides on what is there: a lone ESC is the Esc key, an
  // unfinished sequence a key without a byte.
  DecodedKey Decode(std::string_view bytes, bool moreMayFollow) const;

 private:
  // Matches the terminal's own sequences; length 0 with `partial` set when
  // `bytes` is a proper beginning of one of them.
  DecodedKey MatchKnown(std::string_view bytes, bool& partial) const;

  const std::string leftArrow_;
  const std::vector<std::string> otherKeys_;
  const bool utf8_;
  const bool cp866_;
};

}  // namespace isoconv

#endif  // ISOCONV_TERMINAL_KEY_DECODER_H_
