#include "core/header.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/float_faults.h"
#include "core/numeric.h"
#include "core/numtext.h"

namespace isoconv {

namespace {

constexpr std::string_view kMainProgramWord = "MPF";
constexpr std::string_view kSubprogramWord = "SPF";
constexpr std::string_view kHeaderOpen = "(DFS,P";
constexpr std::string_view kHeaderClose = ",,RWED)";

// Main program: the number after "MPF", shown as it reads.
std::string MainProgramNumber(std::string_view line, size_t word, FloatFaults& faults) {
  const float number =
      StoreSingle(TextToNumber(line.substr(word + kMainProgramWord.size())), faults);
  if (faults.First() != 0) return {};
  return NumberToText(number, faults);
}

// Subprogram: the last two digits move one place right behind a 0, so 1203
// becomes 12003. The arithmetic is 16-bit: 3300 and above overflow.
std::string SubprogramNumber(std::string_view line, size_t word, FloatFaults& faults) {
  // The bytes after "SPF"; a line without it loses its first two bytes.
  const size_t tailStart = word == std::string_view::npos ? 2 : word + kSubprogramWord.size();
  const float value =
      StoreSingle(TextToNumber(line.substr(std::min(tailStart, line.size()))), faults);
  if (faults.First() != 0) return {};
  const int16_t number = RoundToInt16(value, faults);
  const float thousands = IntMultiply(IntDivide(number, 100, faults), 1000, faults);
  const float units = IntRemainder(number, 100, faults);
  if (faults.First() != 0) return {};
  std::string text = NumberToText(Add(units, thousands, faults), faults);
  if (faults.First() != 0) return {};
  return text;
}

}  // namespace

uint16_t ProgramHeader(std::string_view line, size_t codeEnd, std::string& header) {
  const std::string_view code = line.substr(0, codeEnd);
  FloatFaults faults;
  const size_t main = code.find(kMainProgramWord);
  std::string number = main != std::string_view::npos
                           ? MainProgramNumber(line, main, faults)
                           : SubprogramNumber(line, code.find(kSubprogramWord), faults);
  if (faults.First() != 0) return faults.First();
  // The first byte is the sign position of the display form.
  header.assign(kHeaderOpen);
  header.append(std::string_view(number).substr(1));
  header.append(kHeaderClose);
  return 0;
}

}  // namespace isoconv
