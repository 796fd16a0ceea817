#include "support/runerror.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>

#include "support/console.h"
#include "support/memoryreserve.h"
#include "support/numeric.h"
#include "support/numtext.h"
#include "support/textfile.h"

namespace isoconv {

namespace {

constexpr int kMaxPendingCalls = 80;

struct ErrorStateRecord {
  uint16_t ErrorCode = 0;
  uint32_t ErrorLocation = 0;
  TrapHandler TrapEntry = nullptr;
  bool TrapRunning = false;
  // Written by the arithmetic steps, read and cleared by the flow.
  volatile uint16_t PendingFloatFault = 0;
  int PendingCalls = 0;
};

ErrorStateRecord ErrorState;
void (*ClearVariables)() = nullptr;

// The report for an error that no trap can take, on the row below the
// cursor and with no line end after it; the program then ends.
[[noreturn]] void ReportAndEnd() {
  EndLine();
  WriteAtCursor("Error");
  WriteAtCursor(NumberToText(ErrorState.ErrorCode));
  WriteAtCursor(" ");
  WriteAtCursor(" at pgm-ctr:");
  WriteAtCursor(NumberToText(ErrorState.ErrorLocation));
  WriteAtCursor(" ");
  ErrorState.TrapRunning = false;
  EndProgram();
}

// A start-up message goes out before the console exists: to the terminal
// when there is one, else to standard output.
void WriteStartupMessage(std::string_view message) {
  int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  const bool ownFd = fd >= 0;
  if (!ownFd) fd = STDOUT_FILENO;
  for (size_t done = 0; done < message.size();) {
    const ssize_t n = write(fd, message.data() + done, message.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  if (ownFd) close(fd);
}

// Hands a raised error to the trap or to the report.
[[noreturn]] void Dispatch(RunErrorNumber number, uint32_t location) {
  SetNumericEnvironment();
  const uint16_t pending = ErrorState.PendingFloatFault;
  ErrorState.PendingFloatFault = 0;
  ErrorState.ErrorCode = pending != 0 ? pending : static_cast<uint16_t>(number);
  ErrorState.ErrorLocation = location;
  if (ErrorState.TrapRunning || ErrorState.TrapEntry == nullptr) ReportAndEnd();
  ErrorState.TrapRunning = true;
  throw TrapTransfer{ErrorState.TrapEntry};
}

}  // namespace

uint32_t LocationOf(const std::source_location& where) {
  // FNV-1a of the file name keeps the files apart; the line keeps the places
  // of one file apart.
  uint32_t hash = 2166136261u;
  for (const char* p = where.file_name(); *p != '\0'; ++p) {
    hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
  }
  return (hash % 1000u) * 100000u + where.line() % 100000u;
}

void RaiseError(RunErrorNumber number, std::source_location where) {
  Dispatch(number, LocationOf(where));
}

uint16_t ErrorCode() { return ErrorState.ErrorCode; }
uint32_t ErrorLocation() { return ErrorState.ErrorLocation; }

void SetErrorTrap(TrapHandler entry) { ErrorState.TrapEntry = entry; }
bool TrapRunning() { return ErrorState.TrapRunning; }

void RunProtected(void (*body)()) {
  TrapHandler entry = nullptr;
  try {
    try {
      body();
      return;
    } catch (const std::bad_alloc&) {
      RaiseError(OutOfStringSpace);
    } catch (const std::exception&) {
      RaiseError(UnexpectedSystemError);
    }
  } catch (const TrapTransfer& transfer) {
    entry = transfer.entry;
  }
  // The failing statement is abandoned; its pending calls stay counted
  // beneath the trap until the trap's reset discards them.
  entry();
}

void NoteFloatFault(RunErrorNumber number) {
  if (ErrorState.PendingFloatFault == 0) ErrorState.PendingFloatFault = number;
}

uint16_t PendingFloatFault() { return ErrorState.PendingFloatFault; }

void CheckFloatFault(std::source_location where) {
  if (ErrorState.PendingFloatFault != 0) Dispatch(Overflow, LocationOf(where));
}

void SetProgramVariablesReset(void (*clearVariables)()) { ClearVariables = clearVariables; }

void ResetProgramState() {
  CloseAllFiles();
  if (ClearVariables != nullptr) ClearVariables();
  ErrorState = ErrorStateRecord();
  DropBreakRequest();
  SetNumericEnvironment();
  // A failed allocation that led here spent the reserve; the strings just
  // released make room to take it again.
  RenewMemoryReserve();
}

void EndProgram() { EndProgramWithStatus(0); }

void EndProgramWithStatus(int status) {
  CloseAllFiles();
  EndConsole();
  throw ProgramEnded{status};
}

int RunProgram(void (*body)()) {
  try {
    try {
      body();
      EndProgram();
    } catch (const std::bad_alloc&) {
      RaiseError(OutOfStringSpace);
    } catch (const std::exception&) {
      RaiseError(UnexpectedSystemError);
    }
  } catch (const ProgramEnded& ended) {
    return ended.status;
  }
}

void EnterSubroutine() {
  if (ErrorState.PendingCalls >= kMaxPendingCalls) RaiseError(OutOfMemory);
  ++ErrorState.PendingCalls;
}

void LeaveSubroutine() { --ErrorState.PendingCalls; }

int PendingCalls() { return ErrorState.PendingCalls; }

bool RunStartupChecks() {
  // There is no DOS version to check and memory is granted on demand. The
  // coprocessor is always there, but the variable "87" still declares it
  // absent with a value beginning with F.
  const char* declared = std::getenv("87");
  if (declared != nullptr && (declared[0] == 'F' || declared[0] == 'f')) {
    WriteStartupMessage("Missing numeric co-processor");
    return false;
  }
  return true;
}

}  // namespace isoconv
