// The rows of the dialogue's screen, counted from 1 as MoveCursor counts
// them, in one place: the driver, the trap and the progress display draw on
// the same 25 rows, and one of them on purpose on the same row.
#ifndef ISOCONV_DIALOGUE_SCREEN_ROWS_H_
#define ISOCONV_DIALOGUE_SCREEN_ROWS_H_

namespace isoconv {

// The first of the title block's four rows.
inline constexpr int kTitleRow = 5;

// The prompt for the input file's name, and the name typed after it.
inline constexpr int kPromptRow = 10;

// The final message that names the output, on a cleared screen.
inline constexpr int kConvertedRow = 12;

// The progress bar while a program converts, and a failure's message once
// the trap takes over: the message is written over the bar it ended, and the
// bar of the next attempt over the message.
inline constexpr int kMessageRow = 15;

// The line under a failure's message that tells how to leave.
inline constexpr int kPressBreakRow = 16;

}  // namespace isoconv

#endif  // ISOCONV_DIALOGUE_SCREEN_ROWS_H_
