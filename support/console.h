// The console: a 25-row text screen kept in memory (the screen model), text
// written at its cursor, the line editor that reads the operator's line, and
// the break request. A Terminal (support/terminal.h) shows the model to the
// user and supplies the keys; the model never knows which terminal it is on.
#ifndef ISOCONV_SUPPORT_CONSOLE_H_
#define ISOCONV_SUPPORT_CONSOLE_H_

#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace isoconv {

class Terminal;

constexpr int kScreenRows = 25;
constexpr int kMaxScreenWidth = 80;
// Light grey on black: every cell written or cleared gets it.
constexpr uint8_t kTextAttribute = 7;

struct Cell {
  uint8_t character = ' ';
  uint8_t attribute = kTextAttribute;
};

struct ConsoleState {
  int CursorRow = 1;                  // 1 to 25
  int CursorColumn = 1;               // 1 to ScreenWidth
  int ScreenWidth = kMaxScreenWidth;  // 80 or 40, fixed at start
  bool CursorShown = false;           // only while the line editor waits
  volatile std::sig_atomic_t BreakPending = 0;
  std::string InputLine;                     // the line typed last, bytes 32 to 126
  Cell Cells[kScreenRows][kMaxScreenWidth];  // [row - 1][column - 1]
};

// The one console of the program. Tests read its cells and cursor directly.
extern ConsoleState Console;

// Starts the console on `terminal` with a screen `width` columns wide (80 or
// 40). The screen model starts blank, with the cursor at row 1, column 1 and
// hidden. Without a terminal (tests) the model runs in memory only.
void StartConsole(std::unique_ptr<Terminal> terminal, int width = kMaxScreenWidth);

// Starts the console on the operator's terminal (OpenTerminal of
// support/terminal.h): the controlling terminal with its width, or the
// standard streams when there is none. A terminal narrower than 40 columns
// ends the program with status 1.
void OpenConsole();

// Shows the model one last time and hands the terminal back as it was
// found, the cursor visible where the shell goes on under the screen's text
// (Terminal::Close). Does nothing when not started.
void EndConsole();

// Brings the terminal up to date with the model now, whatever the time since
// the last update.
void FlushConsole();

// Fills rows 1 to 25 with blanks and puts the cursor at row 1, column 1.
void ClearScreen();

// Moves the cursor; a left-out coordinate keeps its value. Raises
// BadArgument, leaving the cursor where it was, for a row outside 1 to 25 or
// a column outside 1 to ScreenWidth.
void MoveCursor(std::optional<int> row, std::optional<int> column);

// Acts on a pending break (the program ends), then starts `text` on the next
// row when it would not fit into the rest of this one, then writes it at the
// cursor by the writing rule.
void PrintText(std::string_view text);

// The break test of PrintText alone, for an item that must be tested before
// it is made: with a break pending the program ends; otherwise nothing.
void ActOnPendingBreak();

// The line-advance rule: column 1 of the next row, scrolling rows 1 to 24.
void EndLine();

// Writes `bytes` at the cursor by the writing rule, with neither the break
// test nor the fit test (the error report and the line editor's echo).
void WriteAtCursor(std::string_view bytes);

// Writes `prompt` (and "? " when asked), lets the operator edit a line,
// ends the line when asked and returns the line's first field.
std::string ReadInputField(std::string_view prompt, bool showQuestionMark, bool endLineAfter);

// Sets BreakPending. Safe to call from a signal handler.
void RequestBreak();

// Drops a pending break request and cuts off a sounding tone (the reset).
void DropBreakRequest();

}  // namespace isoconv

#endif  // ISOCONV_SUPPORT_CONSOLE_H_
