// A program of the run-time support alone that raises one error with no
// trap set, so that the error report can be seen on a real terminal. The
// converter itself sets its trap before anything can fail. Its text before
// the error stands on row 3, or on the row given as its argument.
#include <cstdlib>

#include "support/console.h"
#include "support/program.h"
#include "support/runerror.h"

namespace {

int TextRow = 3;

void RaiseWithoutTrap() {
  isoconv::OpenConsole();
  isoconv::ClearScreen();
  isoconv::MoveCursor(TextRow, 10);
  isoconv::PrintText("before the error");
  isoconv::RaiseError(isoconv::FileNotFound);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) TextRow = std::atoi(argv[1]);
  return isoconv::RunProgram(RaiseWithoutTrap);
}
