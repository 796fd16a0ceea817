// The error trap: every run-time error raised after the driver's restart
// point lands here. It closes the files, tells the operator in rows 15 and
// 16 whether the input file was missing or something else failed, and
// resets the program so that the driver can ask for a file name again.
#ifndef ISOCONV_DIALOGUE_TRAP_H_
#define ISOCONV_DIALOGUE_TRAP_H_

namespace isoconv {

// The trap entry. Entered only by the error dispatch, with ErrorCode set;
// returns to the driver's restart point with the program state reset.
// Nothing it does can raise an error.
void ErrorTrap();

// Wipes the message row: 60 blanks from row 15, column 12.
void ClearMessageRow();

// Refuses an input file that would be its own output: closes the files,
// shows why on row 15 and resets the program state, as for a missing file.
void RefuseInputAsOutput();

}  // namespace isoconv

#endif  // ISOCONV_DIALOGUE_TRAP_H_
