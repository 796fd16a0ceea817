#include "dialogue/progress.h"

#include "dialogue/runtime/console.h"
#include "dialogue/runtime/numbers.h"
#include "dialogue/runtime/runerror.h"
#include "dialogue/runtime/text.h"
#include "dialogue/screen_rows.h"
#include "dialogue/state.h"

namespace isoconv {

namespace {

// The bar's row is the trap's message row (see screen_rows.h).
constexpr int kBarColumn = 21;
constexpr int kBarCells = 20;
constexpr int kFilledCell = 178;  // dense shade
constexpr int kEmptyCell = 176;   // light shade
// The blanks after "%" wipe what a longer earlier row left behind.
constexpr std::string_view kPercentSign = "%                         ";

}  // namespace

void ShowProgress() {
  // Two roundings to a 64-bit significand, then the floor: 53 of 100 gives 52.
  ConvState.Percent =
      StoreSingle(FloorNumber(Multiply(100, Divide(ConvState.LinesDone, ConvState.LinesTotal))));
  CheckFloatFault();
  if (IntRemainder(RoundToInt16(ConvState.Percent), 5) != 0) return;
  // The row shows this percentage already, and drawn again it would show
  // the very same bytes: of the drawing only its break test is left.
  if (ConvState.BarShown && ConvState.Percent == ConvState.PercentShown) {
    return ActOnPendingBreak();
  }
  ConvState.Cells = StoreSingle(FloorNumber(Divide(ConvState.Percent, 5)));
  CheckFloatFault();
  // Past 100 percent the light part of the bar has a negative length.
  ConvState.BarText =
      Concat(StringOf(RoundToInt16(ConvState.Cells), kFilledCell),
             StringOf(RoundToInt16(Subtract(kBarCells, ConvState.Cells)), kEmptyCell));
  CheckFloatFault();
  MoveCursor(kMessageRow, kBarColumn);
  PrintText("    ");
  PrintText(ConvState.BarText);
  PrintNumber(ConvState.Percent);
  PrintText(kPercentSign);
  EndLine();
  ConvState.BarShown = true;
  ConvState.PercentShown = ConvState.Percent;
}

}  // namespace isoconv
