// The converter's one record of state. Every field starts as 0 or the empty
// string and goes back there at each reset of the program state. Numbers are
// single-precision values, as the converter's variables always were.
#ifndef ISOCONV_DIALOGUE_STATE_H_
#define ISOCONV_DIALOGUE_STATE_H_

#include <cstdint>
#include <string>

namespace isoconv {

constexpr int16_t InputFile = 1;
constexpr int16_t OutputFile = 2;

struct ConvStateRecord {
  // The dialogue and the two passes.
  std::string InputName;   // the first field of the operator's line
  std::string BaseName;    // InputName's file name, up to its first "."
  std::string OutputName;  // InputName's directory part, BaseName, ".bos"
  float LinesTotal = 0;    // lines counted by the first pass
  float LinesDone = 0;     // lines read so far by the conversion pass

  // The progress display.
  float Percent = 0;
  float Cells = 0;
  std::string BarText;
  bool BarShown = false;   // whether row 15 shows the bar of this attempt
  float PercentShown = 0;  // and the percentage it shows
  // Percent holds for every LinesDone below PercentStepAt, of a total of
  // PercentOfTotal lines (0: for none).
  float PercentStepAt = 0;
  float PercentOfTotal = 0;
};

extern ConvStateRecord ConvState;

// The largest count of lines a single-precision count reaches: adding 1
// to it gives it again.
inline constexpr float kLargestCount = 16777216.0f;

// How many lines may be added to `count`, a count of lines, at once with
// the result of adding them one by one: up to the largest count.
inline uint64_t RoomInCount(float count) {
  return count < kLargestCount ? static_cast<uint64_t>(kLargestCount - count) : 0;
}

// Returns every field of ConvState to 0 or the empty string.
void ClearConvState();

}  // namespace isoconv

#endif  // ISOCONV_DIALOGUE_STATE_H_
