// The progress display: a bar of 20 cells and the percentage of input lines
// read, on row 15, drawn whenever the percentage reaches a multiple of 5.
#ifndef ISOCONV_DIALOGUE_PROGRESS_H_
#define ISOCONV_DIALOGUE_PROGRESS_H_

#include <cstdint>

namespace isoconv {

// Computes Percent from LinesDone and LinesTotal and, when it is a multiple
// of 5, draws the progress row, unless the row shows that percentage
// already (a pending break still ends the program then, as the drawing
// would). Raises DivisionByZero when LinesTotal is 0 and BadArgument at 105
// percent or more.
void ShowProgress();

// How many lines after LinesDone keep the percentage ShowProgress computed
// last, so that for each of them it would only test for a break: 0 when
// none does. Within the largest count, so that a count that grows by them
// at once grows as it would one by one.
uint64_t LinesBeforeNextStep();

}  // namespace isoconv

#endif  // ISOCONV_DIALOGUE_PROGRESS_H_
