// The progress statement left out, for the variant of the program that
// bench/run measures beside the real one: linked with the converter's
// objects but dialogue/progress.cpp (see bench/CMakeLists.txt), these
// definitions take its place, so the difference between the two programs
// is what the progress display costs. With no percentage to hold, runs of
// lines are bounded by the count's exactness alone.
#include "dialogue/progress.h"
#include "dialogue/state.h"

namespace isoconv {

void ShowProgress() {}

uint64_t LinesBeforeNextStep() { return RoomInCount(ConvState.LinesDone); }

}  // namespace isoconv
