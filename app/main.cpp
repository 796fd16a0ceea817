// isoconv: converts a Sinumerik 850 part program into a CC-300 program.
#include <csignal>

#include "converter/batch.h"
#include "converter/driver.h"
#include "support/console.h"
#include "support/runerror.h"

namespace {

void RunOnTheConsole() {
  isoconv::OpenConsole();
  isoconv::RunConverter();
}

}  // namespace

int main(int argc, char** argv) {
  // A full disk or a file-size limit must reach the text files as a failed
  // write, not end the program on a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // With arguments the command line converts the files it names; without,
  // the dialogue asks for one.
  if (argc > 1) return isoconv::RunCommandLine(argc, argv);
  if (!isoconv::RunStartupChecks()) return 0;
  return isoconv::RunProgram(RunOnTheConsole);
}
