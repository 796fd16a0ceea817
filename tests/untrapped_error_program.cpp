// A program of the run-time support alone that raises one error with no
// trap set, so that the error report can be seen on a real terminal. The
// converter itself sets its trap before anything can fail.
#include "support/console.h"
#include "support/runerror.h"

namespace {

void RaiseWithoutTrap() {
  isoconv::OpenConsole();
  isoconv::ClearScreen();
  isoconv::MoveCursor(3, 10);
  isoconv::PrintText("before the error");
  isoconv::RaiseError(isoconv::FileNotFound);
}

}  // namespace

int main() { return isoconv::RunProgram(RaiseWithoutTrap); }
