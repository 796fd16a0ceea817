// isoconv: converts a Sinumerik 850 part program into a CC-300 program.
#include <unistd.h>

#include <csignal>
#include <new>

#include "converter/batch.h"
#include "converter/driver.h"
#include "support/console.h"
#include "support/dosfile.h"
#include "support/memoryreserve.h"
#include "support/posix_dosfile.h"
#include "support/program.h"
#include "support/runerror.h"

namespace {

// Memory ran out before there was a screen to show error 14 on.
void ReportOutOfMemory() {
  constexpr char kMessage[] = "isoconv: out of memory\n";
  const ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
}

void RunOnTheConsole() {
  try {
    isoconv::OpenConsole();
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
    isoconv::EndProgramWithStatus(1);
  }
  isoconv::RunConverter();
}

}  // namespace

int main(int argc, char** argv) {
  // A full disk or a file-size limit must reach the text files as a failed
  // write, not end the program on a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  if (!isoconv::TakeMemoryReserve()) {
    ReportOutOfMemory();
    return 1;
  }
  // The one set of file services of the run: every name is a POSIX file's.
  isoconv::PosixDosFiles files;
  isoconv::SetFileServices(&files);
  // With arguments the command line converts the files it names; without,
  // the dialogue asks for one.
  if (argc > 1) return isoconv::RunCommandLine(argc, argv);
  if (!isoconv::RunStartupChecks()) return 0;
  return isoconv::RunProgram(RunOnTheConsole);
}
