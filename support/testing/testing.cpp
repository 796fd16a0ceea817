/*
 * Runs a body under an error trap and answers the code the trap noted, or 0 if it never ran.
 */
#include "support/testing/testing.h"

#include "support/runerror.h"

namespace isoconv::testkit {

namespace {

// RunBody takes no argument, so RaisedBy hands it the body through this pointer.
const std::function<void()>* CurrentBody = nullptr;
uint16_t Raised = 0;

void RunBody() { (*CurrentBody)(); }
void NoteError() { Raised = ErrorCode(); }

}  // namespace

uint16_t RaisedBy(const std::function<void()>& body) {
  ResetProgramState();
  Raised = 0;
  CurrentBody = &body;
  SetErrorTrap(NoteError);
  RunProtected(RunBody);
  CurrentBody = nullptr;
  ResetProgramState();
  return Raised;
}

}  // namespace isoconv::testkit
