// Run-time errors: the one numbering of failures, their dispatch to the
// converter's error trap or to the one-line report, the reset of the program
// state, the converter's subroutine calls and the end of the program.
//
// Failures are raised, never returned. An error raised while a trap is set
// and not running abandons the failing statement and every pending call (a
// C++ exception carries control back to `RunProtected`) and runs the trap; any
// other error is reported on the screen and ends the program.
#ifndef ISOCONV_SUPPORT_RUNERROR_H_
#define ISOCONV_SUPPORT_RUNERROR_H_

#include <cstdint>
#include <source_location>

namespace isoconv {

// Every number the run-time raises. A number not listed is never raised.
enum RunErrorNumber : uint16_t {
  ReturnWithoutCall = 3,
  BadArgument = 5,
  Overflow = 6,
  OutOfMemory = 7,
  DivisionByZero = 11,
  OutOfStringSpace = 14,
  StringTooLong = 15,
  OutOfPaper = 27,
  UnexpectedSystemError = 51,
  FileNotFound = 53,
  WrongFileMode = 54,
  FileAlreadyOpen = 55,
  DeviceFailure = 57,
  DiskFull = 61,
  ReadPastEnd = 62,
  EmptyFileName = 64,
  TooManyFiles = 67,
  WriteProtected = 70,
  DriveNotReady = 71,
  DiskMediaError = 72,
  NotSameDevice = 74,
  AccessDenied = 75,
  PathNotFound = 76,
};

using TrapHandler = void (*)();

// Thrown by RaiseError to carry control from the failing statement to the
// trap; caught only by RunProtected.
struct TrapTransfer {
  TrapHandler entry;
};

// Thrown by EndProgram to unwind to RunProgram; tests catch it to see that
// the program ended and with which status.
struct ProgramEnded {
  int status;
};

// Raises run-time error `number` at the call site `where`. Never returns to
// its caller: control goes to the trap, or the error is reported and the
// program ends. A pending floating-point fault replaces `number`.
[[noreturn]] void RaiseError(RunErrorNumber number,
                             std::source_location where = std::source_location::current());

// The number and location of the error raised last; 0 after a reset.
uint16_t ErrorCode();
uint32_t ErrorLocation();

// Turns a call site into the whole number that the report shows for it:
// different raising places of one build get different numbers.
uint32_t LocationOf(const std::source_location& where);

// Records `entry` as the trap, replacing any earlier one. Raises nothing.
void SetErrorTrap(TrapHandler entry);

// True from the moment the trap gets control until the next reset.
bool TrapRunning();

// Runs `body`. When an error raised inside it goes to the trap, `body` and
// every call pending in it are abandoned and the trap runs in their place;
// then RunProtected returns. A C++ exception that is not a run-time error
// goes through the same dispatch: std::bad_alloc as OutOfStringSpace, any
// other as UnexpectedSystemError.
void RunProtected(void (*body)());

// Notes a floating-point fault of the statement under way, unless one is
// already noted: the first fault of a statement decides its number.
void NoteFloatFault(RunErrorNumber number);

// The fault noted and not yet raised, 0 when there is none.
uint16_t PendingFloatFault();

// Raises the pending floating-point fault, if any; otherwise returns at once.
void CheckFloatFault(std::source_location where = std::source_location::current());

// Tells the reset how to return the program's own variables to 0 and empty
// strings. The converter registers its state once, before its first reset.
void SetProgramVariablesReset(void (*clearVariables)());

// Returns the program to its state at start: files closed without raising,
// the program's variables cleared, the error state cleared (no trap), a
// pending break dropped, the numeric environment set afresh and every pending
// subroutine call discarded. The screen is left as it is.
void ResetProgramState();

// Ends the program with exit status 0: files closed, the console ended
// (EndConsole). Never returns: it unwinds to `RunProgram`, which returns the
// status.
[[noreturn]] void EndProgram();

// Like EndProgram, with another exit status (a terminal-less run whose input
// ran out, for instance).
[[noreturn]] void EndProgramWithStatus(int status);

// Runs the whole program body and returns its exit status once EndProgram (or
// an error report) has ended it. A body that returns normally ends with 0.
int RunProgram(void (*body)());

// The converter's subroutine calls. Calls nest up to 80 deep; the 81st raises
// OutOfMemory and is not made. A call abandoned by a raised error stays
// pending beneath the trap until ResetProgramState discards it. A return
// always pairs with its call here, so a return with no call pending
// (ReturnWithoutCall on the original machine) cannot arise.
void EnterSubroutine();
void LeaveSubroutine();

// Calls `subroutine(args...)` as one pending call.
template <typename... Params, typename... Args>
void CallSubroutine(void (*subroutine)(Params...), Args&&... args) {
  EnterSubroutine();
  subroutine(static_cast<Args&&>(args)...);
  LeaveSubroutine();
}

// The number of subroutine calls pending now.
int PendingCalls();

// Checks made before the converter's first step. Returns false after writing
// the failing check's message (no line end); true when all checks pass.
bool RunStartupChecks();

}  // namespace isoconv

#endif  // ISOCONV_SUPPORT_RUNERROR_H_
