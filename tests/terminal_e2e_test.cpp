// The whole program on terminals other than the harness's own xterm: which
// terminal it opens, old terminals whose entries pad their strings, and keys
// typed faster than a lone Esc waits for the rest of a key sequence.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e_helpers.h"

namespace isoconv::e2e {
namespace {

constexpr int kPromptEnd = 50;  // the column the typed name starts in

// The program on a terminal of the type `term`.
ChildProgram IsoconvOn(const TempDirectory& dir, const std::string& term) {
  ChildProgram child = Isoconv(dir);
  child.env["TERM"] = term;
  return child;
}

// Every cell of every row, and the cursor.
std::string Cells(const PtySession& session) {
  std::string cells;
  for (int row = 1; row <= session.Rows(); ++row) cells += session.Row(row, Blanks::kKeep) + "\n";
  const CursorState cursor = session.Cursor();
  return cells + "cursor " + std::to_string(cursor.row) + "," + std::to_string(cursor.col) +
         (cursor.visible ? " shown" : " hidden");
}

// --- Which terminal the program opens ------------------------------------------

// `program` run by the shell with `redirections` applied to it, as a shell
// user starts it: the terminal stays its controlling terminal.
ChildProgram Redirected(ChildProgram program, const std::string& redirections) {
  program.args.insert(program.args.begin(), {"-c", "exec \"$0\" " + redirections, program.program});
  program.program = "/bin/sh";
  return program;
}

TEST(WhichTerminalTest, TheControllingTerminalWhateverTheStandardStreamsAre) {
  TempDirectory dir;
  dir.WriteInput("PART1.MPF", "N10 G01 X5 F1000\r\n");
  PtySession session(Redirected(IsoconvOn(dir, "xterm-256color"), "</dev/null >/dev/null"));
  ASSERT_TRUE(session.WaitForRow(10, kPrompt));
  EXPECT_EQ(session.Cursor(), (CursorState{10, kPromptEnd, true}));
  session.TypeLine("PART1.MPF");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.Status(), ExitStatus::Exited(0));
  EXPECT_EQ(session.Row(12), kDone + "PART1.bos !!!");
  EXPECT_EQ(session.Modes(), session.InitialModes());
  EXPECT_TRUE(dir.Exists("PART1.BOS"));
}

TEST(WhichTerminalTest, WithoutAControllingTerminalTheStandardStreamsAreTheTerminal) {
  TempDirectory dir;
  const HeadlessResult result = RunHeadless(IsoconvOn(dir, "xterm-256color"), "NOSUCH.MPF\n");
  EXPECT_EQ(result.status, ExitStatus::Exited(1)) << "the input ran out at the second prompt";
  // The screen of 80 columns, its 25 rows written at the end.
  std::vector<std::string> rows;
  for (size_t at = 0, end; (end = result.out.find('\n', at)) != std::string::npos; at = end + 1) {
    rows.push_back(result.out.substr(at, end - at));
  }
  ASSERT_EQ(rows.size(), 25u) << result.out;
  EXPECT_EQ(rows[4], "    " + std::string(63, '='));
  EXPECT_EQ(rows[9], PromptWith("NOSUCH.MPF"));
  EXPECT_EQ(rows[14], kNotFound);
  EXPECT_EQ(result.err, "");
}

// The refusal in one line on standard error, and nothing on the terminal.
TEST(WhichTerminalTest, ANarrowControllingTerminalIsRefusedInOneLine) {
  TempDirectory dir;
  PtySession session(Redirected(IsoconvOn(dir, "xterm-256color"), "2>'" + (dir / "errors") + "'"),
                     PtyOptions{.rows = 25, .cols = 30});
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.Status(), ExitStatus::Exited(1));
  EXPECT_EQ(session.ScreenText(), std::string(25, '\n'));
  EXPECT_EQ(session.Modes(), session.InitialModes());
  EXPECT_EQ(dir.Read("errors"),
            "isoconv: the terminal is 30 columns wide; it needs at least 40.\n");
}

// --- Terminals whose entries pad their strings ---------------------------------

class PaddedTerminalTest : public ::testing::TestWithParam<const char*> {};

// The same dialogue under the padded entry and under xterm-256color, step by
// step: each screen it comes to must be the same cell for cell.
TEST_P(PaddedTerminalTest, DrawsTheSameScreensAsXtermAndSendsNoPadding) {
  TempDirectory dir;
  // Long enough for the progress row to be seen however fast it converts.
  PutLargeInput(dir, "BIG.MPF", int64_t{256} << 20);
  PtySession padded(IsoconvOn(dir, GetParam()), PtyOptions{.recordOutput = true});
  PtySession xterm(IsoconvOn(dir, "xterm-256color"));

  PtySession* const sessions[] = {&padded, &xterm};
  // Waits on both sessions until the prompt row shows `line` after the
  // prompt with the cursor `typed` bytes into it, and row 15 `row15`; the
  // two screens must then agree.
  const auto bothAtPrompt = [&](const char* step, const std::string& line, int typed,
                                const std::string& row15) {
    for (PtySession* s : sessions) {
      ASSERT_TRUE(s->WaitUntil(step, [&] {
        return s->Row(10) == PromptWith(line) && s->Row(15) == row15 &&
               s->Cursor() == CursorState{10, kPromptEnd + typed, true};
      }));
    }
    EXPECT_EQ(Cells(padded), Cells(xterm)) << step;
  };

  bothAtPrompt("the title block and the prompt", "", 0, "");
  for (PtySession* s : sessions) s->TypeLine("NOSUCH.MPF");
  bothAtPrompt("the message and the prompt again", "NOSUCH.MPF", 0, kNotFound);
  for (PtySession* s : sessions) s->Type("BIG.MPF");
  bothAtPrompt("the typed name", "BIG.MPFMPF", 7, kNotFound);
  for (PtySession* s : sessions) {
    s->Press(Key::kEnter);
    ASSERT_TRUE(s->WaitForExit(DefaultTimeout() * 6));
    EXPECT_EQ(s->Status(), ExitStatus::Exited(0));
  }
  EXPECT_EQ(Cells(padded), Cells(xterm)) << "the final message";
  EXPECT_EQ(padded.Row(12), kDone + "BIG.bos !!!");

  // Every state the progress row went through under the padded entry is a
  // well-formed progress row, as on xterm.
  int progressRows = 0;
  for (const std::string& state : padded.RowHistory(15)) {
    if (state.find('%') == std::string::npos) continue;  // the message, the clears
    EXPECT_GE(PercentShown(state), 0) << "row 15 showed \"" << state << "\"";
    ++progressRows;
  }
  EXPECT_GT(progressRows, 0) << "no progress row was drawn";
  EXPECT_EQ(padded.Output().find("$<"), std::string::npos) << "padding sent as text";
  EXPECT_TRUE(dir.InputsUnchanged());
}

INSTANTIATE_TEST_SUITE_P(All, PaddedTerminalTest, ::testing::Values("vt100", "vt102"));

// --- Esc followed at once by another key ---------------------------------------

struct FastEscCase {
  const char* what;
  std::string typed;  // sent in one write
  std::string line;   // what the prompt row then shows after the prompt
  std::string field;  // the name taken once Enter follows
};

void PrintTo(const FastEscCase& c, std::ostream* os) { *os << c.what; }

class FastEscTest : public ::testing::TestWithParam<FastEscCase> {};

TEST_P(FastEscTest, EscIsTheEscKeyAndTheKeysAfterItCount) {
  const FastEscCase& c = GetParam();
  TempDirectory dir;
  dir.WriteInput(c.field, "");
  PtySession session(IsoconvOn(dir, "xterm-256color"));
  ASSERT_TRUE(session.WaitForRow(10, kPrompt));
  session.Type(c.typed);
  ASSERT_TRUE(session.WaitUntil("the typed line", [&] {
    return session.Row(10) == PromptWith(c.line) &&
           session.Cursor() == CursorState{10, kPromptEnd + static_cast<int>(c.line.size()), true};
  }));
  session.Press(Key::kEnter);
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.Status(), ExitStatus::Exited(0));
  EXPECT_EQ(session.Row(12), kDone + c.field + ".bos !!!");
  EXPECT_TRUE(dir.Exists(c.field + ".BOS"));
  EXPECT_TRUE(dir.InputsUnchanged());
}

INSTANTIATE_TEST_SUITE_P(
    All, FastEscTest,
    ::testing::Values(FastEscCase{"Esc then letters",
                                  "XYZ\x1b"
                                  "AB",
                                  "AB", "AB"},
                      FastEscCase{"Esc twice then letters",
                                  "XYZ\x1b\x1b"
                                  "AB",
                                  "AB", "AB"},
                      FastEscCase{"Esc then a blank and a digit", "XYZ\x1b 7", " 7", "7"},
                      // ESC [ begins a key sequence: ESC [ A is the Up arrow.
                      FastEscCase{"Esc then [", "XYZ\x1b[AB", "XYZB", "XYZB"}));

}  // namespace
}  // namespace isoconv::e2e
