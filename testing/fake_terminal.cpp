#include "testing/fake_terminal.h"

#include <utility>

namespace isoconv::testkit {

namespace {

class FakeTerminal : public Terminal {
 public:
  FakeTerminal(std::shared_ptr<FakeTerminalLog> log, int width)
      : log_(std::move(log)), width_(width) {}

  int Width() const override { return width_; }
  void Changed(const ConsoleState&) override {}
  void Cleared() override { ++log_->clears; }
  void Show(const ConsoleState&) override { ++log_->shows; }
  void Bell() override { ++log_->bells; }

  Key WaitForKey(const ConsoleState& screen) override {
    Show(screen);
    log_->waits.push_back({screen.CursorShown, screen.CursorRow, screen.CursorColumn});
    while (!log_->keys.empty()) {
      const Key key = log_->keys.front();
      log_->keys.pop_front();
      if (key != kBreakWhileWaiting) return key;
      RequestBreak();
    }
    return kInputEnded;
  }

  void DiscardKeys() override {
    ++log_->discards;
    log_->keys.clear();
  }

  int Close(const ConsoleState&) override {
    ++log_->closes;
    return 0;
  }

 private:
  const std::shared_ptr<FakeTerminalLog> log_;
  const int width_;
};

}  // namespace

std::unique_ptr<Terminal> MakeFakeTerminal(std::shared_ptr<FakeTerminalLog> log, int width) {
  return std::make_unique<FakeTerminal>(std::move(log), width);
}

std::deque<Key> KeysOf(std::string_view bytes) {
  std::deque<Key> keys;
  for (const char b : bytes) keys.push_back(static_cast<unsigned char>(b));
  return keys;
}

std::string RowText(int row) {
  std::string text;
  for (int column = 0; column < Console.ScreenWidth; ++column) {
    text.push_back(static_cast<char>(Console.Cells[row - 1][column].character));
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::shared_ptr<FakeTerminalLog> StartFakeConsole(std::deque<Key> keys, int width) {
  auto log = std::make_shared<FakeTerminalLog>();
  log->keys = std::move(keys);
  StartConsole(MakeFakeTerminal(log, width), width);
  return log;
}

}  // namespace isoconv::testkit
