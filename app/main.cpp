// isoconv: converts a Sinumerik 850 part program into a CC-300 program.
#include "support/runerror.h"

namespace {

void RunNothingYet() {}

}  // namespace

int main() {
  if (!isoconv::RunStartupChecks()) return 0;
  return isoconv::RunProgram(RunNothingYet);
}
