// The progress statement left out, for the variant of the program that
// bench/run measures beside the real one: linked ahead of the converter's
// library, this definition takes the place of converter/progress.cpp, so the
// difference between the two programs is what the progress display costs.
#include "converter/progress.h"

namespace isoconv {

void ShowProgress() {}

}  // namespace isoconv
