// The keys a terminal gives the console: the byte a key of the PC keyboard
// types, or a code for a key that types none.
#ifndef ISOCONV_TERMINAL_KEYS_H_
#define ISOCONV_TERMINAL_KEYS_H_

namespace isoconv {

// A key: the byte it types, 0 to 255, or one of the codes above 255 (or the
// end of the input) below.
using Key = int;

// The bytes of the keys the line editor acts on.
inline constexpr Key kKeyBackspace = 8;
inline constexpr Key kKeyEnter = 13;
inline constexpr Key kKeyEsc = 27;

inline constexpr Key kKeyLeft = 0x100;         // the Left arrow
inline constexpr Key kKeyWithoutByte = 0x101;  // any other key that types no byte
inline constexpr Key kInputEnded = -1;         // no key will come any more

}  // namespace isoconv

#endif  // ISOCONV_TERMINAL_KEYS_H_
