#include "core/report.h"

#include <string>

namespace isoconv {

static_assert(
    [] {
      for (size_t i = 0; i < kWarnings.size(); ++i) {
        if (static_cast<size_t>(kWarnings[i].kind) != i) return false;
      }
      return true;
    }(),
    "kWarnings lists the kinds in their order");

int ConversionReport::WarningKinds() const {
  int kinds = 0;
  for (const Warning& warning : warnings) kinds += warning.lines > 0 ? 1 : 0;
  return kinds;
}

std::string ConversionReport::WarningText(WarningKind kind) const {
  std::string text(InfoOf(kind).text);
  const size_t slot = text.find("%s");
  if (slot != std::string::npos) text.replace(slot, 2, WarningOf(kind).detail);
  return text;
}

}  // namespace isoconv
