// How the screen's bytes look on a terminal: the character set of the
// operator's locale, the bytes sent for each screen byte in that set, and
// the screen as text for a run without a terminal.
#ifndef ISOCONV_TERMINAL_GLYPHS_H_
#define ISOCONV_TERMINAL_GLYPHS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/screen.h"

namespace isoconv {

// The character set of the operator's locale, as nl_langinfo(CODESET) names
// it. A locale the system does not have still names its set after the dot
// ("ru_RU.CP866@euro"); without any, the set is the plain C one (empty).
std::string LocaleCodeset();

// Whether characters in `codeset` come and go in UTF-8: for UTF-8 itself and
// for the plain C set (ASCII, or no name at all), which terminals treat as
// UTF-8 today.
bool IsUtf8Codeset(std::string_view codeset);

// Whether `codeset` is code page 866 itself, under any of its names.
bool IsCp866Codeset(std::string_view codeset);

// What goes out to the terminal for each screen byte, for a terminal whose
// character set the locale names `codeset` (as nl_langinfo(CODESET) does):
// UTF-8 for UTF-8 and for the plain C character set, the bytes themselves for
// code page 866 (a `?` for the control bytes 1 to 31 and 127, a blank for 0),
// otherwise the glyph converted with iconv, `?` where the set has none.
std::array<std::string, 256> GlyphEncoding(std::string_view codeset);

// Whether screen byte `byte` shows as a blank: byte 32 and byte 0 (not the
// no-break space of byte 255, which holds text).
bool ShowsBlank(uint8_t byte);

// The 25 rows of `screen` as text: each row's ScreenWidth cells as their
// code page 866 glyphs in UTF-8, blanks at the end of the row dropped, each
// row ended by LF.
std::string ScreenDump(const ConsoleState& screen);

}  // namespace isoconv

#endif  // ISOCONV_TERMINAL_GLYPHS_H_
