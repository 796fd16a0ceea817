// isoconv: converts a Sinumerik 850 part program into a CC-300 program.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "cli/batch.h"
#include "dialogue/driver.h"
#include "dialogue/runtime/console.h"
#include "dialogue/runtime/program.h"
#include "dialogue/runtime/runerror.h"
#include "os/dosfile.h"
#include "os/fdio.h"
#include "os/memoryreserve.h"
#include "os/posix_files.h"
#include "os/signals.h"
#include "terminal/device_terminal.h"
#include "terminal/screen.h"
#include "terminal/stream_terminal.h"
#include "terminal/terminal.h"

namespace {

// The controlling terminal's descriptor once opened; the terminal on it
// borrows it, so it is closed only after the program has ended.
int ControllingTerminal = -1;

// Memory ran out before there was a screen to show error 14 on.
void ReportOutOfMemory() { isoconv::WriteAll(STDERR_FILENO, "isoconv: out of memory\n"); }

// A controlling terminal too narrow for the screen: said in one line, and
// the program ends with status 1 before anything is shown.
[[noreturn]] void RefuseNarrowTerminal(int columns) {
  char message[96];
  const int length = std::snprintf(
      message, sizeof message, "isoconv: the terminal is %d columns wide; it needs at least %d.\n",
      columns, isoconv::kMinScreenWidth);
  isoconv::WriteAll(STDERR_FILENO, message, static_cast<size_t>(length));
  isoconv::EndProgramWithStatus(1);
}

// The terminal the dialogue runs on: the controlling terminal (/dev/tty)
// when there is one, whatever the standard streams are; the standard
// streams otherwise.
std::unique_ptr<isoconv::Terminal> OpenOperatorTerminal() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || !isatty(fd)) {
    if (fd >= 0) close(fd);
    return isoconv::OpenStreamTerminal(STDIN_FILENO, STDOUT_FILENO);
  }
  ControllingTerminal = fd;
  isoconv::DeviceTerminalOpening opened = isoconv::OpenDeviceTerminal(fd, fd);
  if (!opened.terminal) RefuseNarrowTerminal(opened.columns);
  return std::move(opened.terminal);
}

void RunOnTheConsole() {
  try {
    std::unique_ptr<isoconv::Terminal> terminal = OpenOperatorTerminal();
    const int width = terminal->Width();
    isoconv::StartConsole(std::move(terminal), width);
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
  isoconv::IgnoreWriteFailureSignals();
  if (!isoconv::TakeMemoryReserve()) {
    ReportOutOfMemory();
    return 1;
  }
  // With arguments the command line converts the files it names, through
  // file services of its own; without, the dialogue asks for one.
  if (argc > 1) return isoconv::RunCommandLine(argc, argv);
  // The dialogue's file services: every name is a POSIX file's.
  isoconv::PosixFiles files;
  isoconv::SetFileServices(&files);
  if (!isoconv::RunStartupChecks()) return 0;
  const int status = isoconv::RunProgram(RunOnTheConsole);
  // The console has handed the terminal back by now.
  if (ControllingTerminal >= 0) close(ControllingTerminal);
  return status;
}
