// An in-memory Terminal for tests: it gives scripted keys and records what
// the console asked of it, so that tests can drive the line editor and check
// the screen model without a terminal device.
#ifndef ISOCONV_TESTING_FAKE_TERMINAL_H_
#define ISOCONV_TESTING_FAKE_TERMINAL_H_

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue/runtime/console.h"
#include "terminal/terminal.h"

namespace isoconv::testkit {

// A scripted step that is no key: the break request arrives while the
// console waits for the next key, which the script then gives.
inline constexpr Key kBreakWhileWaiting = -2;

// What a FakeTerminal did; shared with the test, so that it outlives the
// terminal that the console owns and closes.
struct FakeTerminalLog {
  std::deque<Key> keys;  // still to be given; kInputEnded after the last
  int bells = 0;
  int shows = 0;     // Show calls, and the showing before each key
  int clears = 0;    // Cleared calls
  int discards = 0;  // DiscardKeys calls
  int closes = 0;
  // The cursor as each wait for a key found it: visible, row, column.
  struct Wait {
    bool cursorShown;
    int row;
    int column;
  };
  std::vector<Wait> waits;
};

// A terminal of `width` columns that gives `log`'s keys and records into it.
std::unique_ptr<Terminal> MakeFakeTerminal(std::shared_ptr<FakeTerminalLog> log,
                                           int width = kMaxScreenWidth);

// The keys that type each byte of `bytes`, in order.
std::deque<Key> KeysOf(std::string_view bytes);

// Row `row` (1 to 25) of the console's screen as its ScreenWidth character
// bytes, with the blanks at its end dropped.
std::string RowText(int row);

// Starts the console on a fake terminal that gives `keys` and returns its
// log.
std::shared_ptr<FakeTerminalLog> StartFakeConsole(std::deque<Key> keys = {},
                                                  int width = kMaxScreenWidth);

}  // namespace isoconv::testkit

#endif  // ISOCONV_TESTING_FAKE_TERMINAL_H_
