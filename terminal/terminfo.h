// What the operator's terminal can do, from its terminfo entry ($TERM) where
// it has one and the common ANSI sequences where it has not. The terminfo
// library's header, with its macros of short common names, stays inside
// terminfo.cpp.
#ifndef ISOCONV_TERMINAL_TERMINFO_H_
#define ISOCONV_TERMINAL_TERMINFO_H_

#include <string>
#include <string_view>
#include <vector>

namespace isoconv {

// The strings a terminal is sent, without their padding (the cursor address
// once it is filled in, see AppendCursorAddress), the sequences its keys send
// and the size its entry gives.
struct Capabilities {
  std::string cursorAddress;  // terminfo's parameterised form; empty: ANSI
  std::string hideCursor = "\x1b[?25l";
  std::string showCursor = "\x1b[?25h";
  std::string clearAll = "\x1b[H\x1b[2J";
  std::string ringBell = "\a";
  std::string plainText = "\x1b[0m";
  // Writing the bottom-right cell scrolls a terminal with automatic margins
  // that wraps at once.
  bool scrollsAtLastCell = false;
  std::string leftArrow;               // the Left arrow's sequence, if known
  std::vector<std::string> otherKeys;  // sequences of the other keys without a byte
  int terminfoColumns = 0;             // the entry's size; 0 when it has none
  int terminfoRows = 0;
  bool fromTerminfo = false;
};

// Reads the entry of $TERM for the terminal on `fd` and keeps it loaded for
// AppendCursorAddress until ReleaseCapabilities. Without an entry, the ANSI
// defaults above.
Capabilities ReadCapabilities(int fd);

// Unloads the entry that ReadCapabilities loaded, if any.
void ReleaseCapabilities();

// Appends the sequence that moves the cursor to `row`, `column`, counted
// from 0: the entry's own, without padding, or the ANSI one.
void AppendCursorAddress(std::string& out, const Capabilities& caps, int row, int column);

// `capability`, a string from the terminal's terminfo entry, with each
// padding delay taken out: "$<", a number of milliseconds (digits, perhaps a
// point and more), any of "*" and "/", then ">". Nothing stands in for the
// delay. Everything else stays as it is, a "$" that begins no such delay
// included.
std::string WithoutPadding(std::string_view capability);

}  // namespace isoconv

#endif  // ISOCONV_TERMINAL_TERMINFO_H_
