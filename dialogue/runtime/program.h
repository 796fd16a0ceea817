// The life of the program around the converter: the checks before its first
// step, the protected running of its statements under the error trap, the
// reset of the whole program state, and the end of the program, reached by
// its normal end, by EndProgram or by the report of an error that no trap
// takes.
#ifndef ISOCONV_DIALOGUE_RUNTIME_PROGRAM_H_
#define ISOCONV_DIALOGUE_RUNTIME_PROGRAM_H_

#include <functional>

namespace isoconv {

// Checks made before the converter's first step. Returns false after writing
// the failing check's message (no line end) to the terminal, or to standard
// output when there is none; true when all checks pass.
bool RunStartupChecks();

// Runs the whole program `body` and returns its exit status once it ended:
// 0 when the body returns, the status of EndProgramWithStatus (0 for
// EndProgram), and 0 after the report of an error that no trap took. The
// report goes on the row below the cursor, with no line end after it:
// "Error", the display form of the number and a blank, " at pgm-ctr:", the
// display form of the location and a blank. Every end closes the files and
// ends the console (EndConsole); a terminal that cannot show the screen as
// it is closed gives the status (Terminal::Close). A C++ exception that is not a
// run-time error is raised as one, as by RunProtected.
int RunProgram(const std::function<void()>& body);

// Runs `body`. When an error raised inside it goes to the trap, `body` and
// every call pending in it are abandoned and the trap runs in their place,
// in a numeric environment set afresh; then RunProtected returns. A C++
// exception that is not a run-time error goes through the same dispatch:
// std::bad_alloc as OutOfStringSpace, any other as UnexpectedSystemError.
void RunProtected(const std::function<void()>& body);

// Tells the reset how to return the program's own variables to 0 and empty
// strings. The converter registers its state once, before its first reset.
void SetProgramVariablesReset(void (*clearVariables)());

// Returns the program to its state at start: files closed without raising,
// the program's variables cleared, the error state cleared (no trap), a
// pending break dropped, the numeric environment set afresh and every pending
// subroutine call discarded. The screen is left as it is.
void ResetProgramState();

}  // namespace isoconv

#endif  // ISOCONV_DIALOGUE_RUNTIME_PROGRAM_H_
