// What the end-to-end tests of the converter share besides the harness: the
// texts of the dialogue's screen as its rows read (glyphs as UTF-8, the
// blanks at the end dropped), the programs they convert and what those
// become, the real program as a child to run, and the waits and readings
// built on the harness.
#ifndef ISOCONV_TESTS_E2E_HELPERS_H_
#define ISOCONV_TESTS_E2E_HELPERS_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "testing/files.h"
#include "testing/pty_session.h"
#include "testing/run_headless.h"

namespace isoconv::e2e {

using testkit::Checksum;
using testkit::FileChecksum;
using testkit::FileContents;
using testkit::NamesIn;
using testkit::PutFile;
using testkit::TempDirectory;

// --- The screen.

// Row 10 with nothing typed: the prompt, after which the typed name starts
// in column 50.
inline const std::string kPrompt = std::string(20, ' ') + "Введи Имя ввод-файла (*.*) >";
// Row 12 after a conversion, up to the output's name (which " !!!" follows).
inline const std::string kDone = std::string(20, ' ') + "  Файл транслирован в -> ";
// Row 15 after a failure: the input missing, any other failure, an input that
// would be its own output.
inline const std::string kNotFound = std::string(19, ' ') + " Файл не найден...";
inline const std::string kUnknown = std::string(19, ' ') + " Unknown error...";
inline const std::string kInputIsOutput =
    std::string(19, ' ') + " Ввод-файл совпадает с выводом...";
// Row 16 under kUnknown.
inline const std::string kPressBreak = std::string(29, ' ') + " Нажми CTRL-BREAK для выхода.";

// Row 10 as it reads with `typed` after the prompt.
std::string PromptWith(std::string_view typed);

// The percentage that `row` shows when it is a well-formed progress row (row
// 15 while a program converts), -1 for any other row.
int PercentShown(const std::string& row);

// The cells of `screen` (as PtySession::ScreenText gives it) that show
// something: drawing the screen again brings at least one byte for each.
size_t ShownCells(const std::string& screen);

// Row `row` (from 1) of the last screen that a run without a terminal wrote;
// "(no row N)" when the screen is shorter.
std::string ScreenRow(const HeadlessResult& result, int row);

// --- Programs and their conversions.

// The last line of every conversion.
inline const std::string kEndOfText = "\x03\r\n";

// The typical program of a Sinumerik 850 machine and what it becomes.
inline const std::string kTypicalPart1 =
    "%SPF1203\r\n(ROUGH CUT)\r\nN10 G90 G54\r\nN20 G01 X5 F1000\r\nN30 G64 X10 Y20\r\n"
    "N40 G01 Z-2.5\r\n\r\nN50 G00 X0 Y0\r\nN60 M17\r\n";
inline const std::string kTypicalPart1Converted =
    "\x02\r\n(DFS,P12003,,RWED)\r\n(MSG,ROUGH CUT)\r\nN10 G90 G54\r\nN20 G01 X5 F5000\r\n"
    "N30  X10 Y20\r\nN40 G01 Z-2.5\r\nN50 G00 X0 Y0\r\nN60 M30\r\n\x03\r\n";

// A short program that every rule of a subprogram touches, and what it
// becomes.
inline const std::string kPart1 = "%SPF1203\r\n(ROUGH CUT)\r\nN20 G01 X5 F1000\r\nN60 M17\r\n";
inline const std::string kPart1Converted =
    "\x02\r\n(DFS,P12003,,RWED)\r\n(MSG,ROUGH CUT)\r\nN20 G01 X5 F5000\r\nN60 M30\r\n\x03\r\n";

// A program of `count` lines that no rule changes: its conversion is its own
// bytes and the end-of-text line.
std::string PlainProgram(int count);

// Each of `lines` with CR LF after it, as the output is written.
std::string CrLf(const std::vector<std::string>& lines);

// --- Running the program.

// The real program, to run in `workingDir` with `args`.
ChildProgram Isoconv(const std::string& workingDir, std::vector<std::string> args = {});
ChildProgram Isoconv(const TempDirectory& dir, std::vector<std::string> args = {});

// The run-time support alone raising an error with no trap set
// (tests/untrapped_error_program.cpp), its text on row 3 or on the row that
// `args` names.
ChildProgram UntrappedError(const TempDirectory& dir, std::vector<std::string> args = {});

// `child` run where no file can be opened without a name (O_TMPFILE), as
// on a file system that has none: its outputs go through named temporary
// files.
ChildProgram WithoutUnnamedFiles(ChildProgram child);

// The size of the file at `path`; -1 when there is none.
int64_t FileSize(const std::string& path);

// Whether `child`, which ended with `status` under its address-space limit,
// never reached its own code: the system's loader gave up first. Then it
// says why itself and exits with 127, a status the program never ends
// with, or dies by a signal as `--version` under the same limit does, which
// takes no memory of its own.
bool LoaderGaveUp(const ChildProgram& child, const ExitStatus& status);

// The other user of the tests of links and folders that someone else owns.
constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;

// Why the tests of another user's links cannot run here; empty when they
// can. They act as another user, which root alone may, and need
// fs.protected_symlinks=0, read and never set: with 1 the kernel itself
// refuses those links, and a test would pass for the wrong reason.
std::string WhyNoLinksOfAnotherUser();

// Converts `name` in `dir` with the real program, typed at the dialogue's
// prompt or given on the command line, and adds a test failure unless it
// ends with status 0.
void ConvertSuccessfully(const TempDirectory& dir, const std::string& name, bool inTheDialogue);

// Starts `child` on a pseudo-terminal and waits for the prompt; a test
// failure when it does not come.
std::unique_ptr<PtySession> StartAtPrompt(const ChildProgram& child,
                                          const PtyOptions& options = {});

// The temporary files of the outputs in `dir` (".isoconv-XXXXXX"), which
// no run may leave behind.
std::vector<std::string> TemporaryFiles(const TempDirectory& dir);

// The size of the output that the process `pid`, or a process it started,
// is writing in `dir`: its temporary file there, or the unnamed file of
// that folder that it holds open (which /proc shows as "DIR/#INODE
// (deleted)"); -1 when none is written.
int64_t OutputUnderWay(pid_t pid, const TempDirectory& dir);

// Waits, pumping `session`, until the output its program writes in `dir`
// holds at least `bytes`: a conversion is under way.
::testing::AssertionResult WaitForTemporaryOutput(PtySession& session, const TempDirectory& dir,
                                                  int64_t bytes);

// Puts a program of `bytes` NUL bytes (lines of 255 bytes by the line rule)
// into `dir` as a sparse file and watches it: large enough that its
// conversion lasts long after its first output block is written, however
// fast the conversion and however loaded the machine, at no cost in disk.
void PutLargeInput(TempDirectory& dir, const std::string& name, int64_t bytes);

// The size of the conversion of such a program: lines of 255 NUL bytes, a
// shorter last one (dropped when it has fewer than 2), the end-of-text line.
int64_t LargeInputConvertedSize(int64_t bytes);

// Types `name` and Enter, and waits until the prompt is back with `row15`
// shown: the name still after the prompt, over whatever longer text stood
// there, and the cursor where the typing starts.
::testing::AssertionResult FailsWith(PtySession& session, const std::string& name,
                                     const std::string& row15);

}  // namespace isoconv::e2e

#endif  // ISOCONV_TESTS_E2E_HELPERS_H_
