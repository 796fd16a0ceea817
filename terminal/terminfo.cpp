#include "terminal/terminfo.h"

#include <algorithm>
#include <cstdio>
#include <utility>

// terminfo, last: it defines macros with short common names.
#include <term.h>

namespace isoconv {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void AppendNumber(std::string& out, int value) {
  char digits[12];
  const int n = std::snprintf(digits, sizeof digits, "%d", value);
  out.append(digits, static_cast<size_t>(n));
}

// The length of the padding delay ("$<5*>") that `s` begins with, 0 when it
// begins with none.
size_t PaddingLength(std::string_view s) {
  if (s.size() < 2 || s[0] != '$' || s[1] != '<') return 0;
  size_t at = 2;
  bool digits = false;
  for (; at < s.size() && IsDigit(s[at]); ++at) digits = true;
  if (at < s.size() && s[at] == '.') {
    for (++at; at < s.size() && IsDigit(s[at]); ++at) digits = true;
  }
  while (at < s.size() && (s[at] == '*' || s[at] == '/')) ++at;
  if (!digits || at >= s.size() || s[at] != '>') return 0;
  return at + 1;
}

// Appends `capability` without its padding (see WithoutPadding).
void AppendWithoutPadding(std::string& out, std::string_view capability) {
  for (size_t at = 0; at < capability.size();) {
    const size_t padding = PaddingLength(capability.substr(at));
    if (padding > 0) {
      at += padding;
    } else {
      out.push_back(capability[at++]);
    }
  }
}

std::string StringCapability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return std::string();
  return value;
}

// A string the terminal is sent, without its padding: today's terminals
// need no pad bytes and no pauses, and a delay left in would show as text.
void Override(std::string& field, const char* name) {
  std::string value = WithoutPadding(StringCapability(name));
  if (!value.empty()) field = std::move(value);
}

const char* const kIgnoredKeyNames[] = {
    "kcuu1", "kcud1", "kcuf1", "khome", "kend", "kich1", "kdch1", "kpp",  "knp",
    "kcbt",  "kent",  "kf1",   "kf2",   "kf3",  "kf4",   "kf5",   "kf6",  "kf7",
    "kf8",   "kf9",   "kf10",  "kf11",  "kf12", "kLFT",  "kRIT",  "kHOM", "kEND"};

}  // namespace

Capabilities ReadCapabilities(int fd) {
  Capabilities caps;
  int status = 0;
  if (setupterm(nullptr, fd, &status) != 0) return caps;
  caps.fromTerminfo = true;
  caps.cursorAddress = StringCapability("cup");
  Override(caps.hideCursor, "civis");
  Override(caps.showCursor, "cnorm");
  Override(caps.clearAll, "clear");
  Override(caps.ringBell, "bel");
  Override(caps.plainText, "sgr0");
  caps.scrollsAtLastCell = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
  caps.leftArrow = StringCapability("kcub1");
  for (const char* name : kIgnoredKeyNames) {
    std::string value = StringCapability(name);
    if (!value.empty()) caps.otherKeys.push_back(std::move(value));
  }
  caps.terminfoColumns = std::max(0, tigetnum("cols"));
  caps.terminfoRows = std::max(0, tigetnum("lines"));
  return caps;
}

void ReleaseCapabilities() {
  if (cur_term != nullptr) del_curterm(cur_term);
}

void AppendCursorAddress(std::string& out, const Capabilities& caps, int row, int column) {
  if (!caps.cursorAddress.empty()) {
    const char* s = tiparm(caps.cursorAddress.c_str(), row, column);
    if (s != nullptr) {
      AppendWithoutPadding(out, s);
      return;
    }
  }
  out += "\x1b[";
  AppendNumber(out, row + 1);
  out += ';';
  AppendNumber(out, column + 1);
  out += 'H';
}

std::string WithoutPadding(std::string_view capability) {
  std::string sent;
  AppendWithoutPadding(sent, capability);
  return sent;
}

}  // namespace isoconv
