// The screen model: 25 rows of cells, each a code page 866 byte with its
// colour, the cursor on them and the line typed last. The console writes it;
// a terminal shows it, and the screen's size is fixed here for both.
#ifndef ISOCONV_TERMINAL_SCREEN_H_
#define ISOCONV_TERMINAL_SCREEN_H_

#include <cstdint>
#include <string>

namespace isoconv {

constexpr int kScreenRows = 25;
constexpr int kMaxScreenWidth = 80;
// The narrow screen, for a terminal of fewer than 80 columns. A terminal
// narrower still cannot show it and is refused.
constexpr int kMinScreenWidth = 40;

// The rows a terminal of `columns` columns must have to show every row the
// dialogue writes to: the trap's message stands on rows 15 and 16, and on
// the narrow screen its second line wraps to row 17. A terminal of fewer
// rows would lose the messages, and is refused.
constexpr int MinScreenRows(int columns) { return columns < kMaxScreenWidth ? 17 : 16; }
// Light grey on black: every cell written or cleared gets it.
constexpr uint8_t kTextAttribute = 7;

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = kTextAttribute;
};

struct ConsoleState {
  int CursorRow = 1;                         // 1 to 25
  int CursorColumn = 1;                      // 1 to ScreenWidth
  int ScreenWidth = kMaxScreenWidth;         // kMaxScreenWidth or kMinScreenWidth, fixed at start
  bool CursorShown = false;                  // only while the line editor waits
  std::string InputLine;                     // the line typed last, bytes 32 to 126
  Cell Cells[kScreenRows][kMaxScreenWidth];  // [row - 1][column - 1]
};

}  // namespace isoconv

#endif  // ISOCONV_TERMINAL_SCREEN_H_
