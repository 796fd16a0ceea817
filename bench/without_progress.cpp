// The progress statement left out, for the variant of the program that
// bench/run measures beside the real one: linked with the converter's
// objects but converter/progress.cpp (see bench/CMakeLists.txt), this
// definition takes its place, so the difference between the two programs is
// what the progress display costs.
#include "dialogue/progress.h"

namespace isoconv {

void ShowProgress() {}

}  // namespace isoconv
