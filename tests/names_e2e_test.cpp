// Names on the real program, in both modes: a name is used whole however
// long it is, a name the system refuses as too long writes nothing, the
// entry spelled exactly as given wins over those that differ only in case,
// and a name that matches several entries only without regard to case is
// refused. Every input is watched by its TempDirectory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e_helpers.h"

namespace isoconv::e2e {
namespace {

const std::string kMain1 = "%MPF1\r\nN10 X1\r\n";
const std::string kMain1Converted = "\x02\r\n(DFS,P1,,RWED)\r\nN10 X1\r\n\x03\r\n";
const std::string kMain2 = "%MPF2\r\nN10 X2\r\n";
const std::string kMain2Converted = "\x02\r\n(DFS,P2,,RWED)\r\nN10 X2\r\n\x03\r\n";

// Makes the directories of `path` (a relative path of components below
// `dir`, ending in '/') and returns it.
std::string MakeDirectories(const TempDirectory& dir, const std::string& path) {
  for (size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string part = dir / path.substr(0, slash);
    EXPECT_TRUE(mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) << part;
  }
  return path;
}

// A relative directory path of exactly `length` bytes (at least 2), ending
// in '/', of components of at most 200 bytes.
std::string DirectoryPathOf(size_t length) {
  std::string path;
  for (size_t rest = length; rest > 0;) {
    size_t part = std::min<size_t>(rest, 201);  // a component and its '/'
    if (rest - part == 1) --part;               // no room left for a last component
    path += std::string(part - 1, 'd') + "/";
    rest -= part;
  }
  return path;
}

// ---------------------------------------------------------------------------
// Names are never cut

// The output name derived from a 255-byte name is 257 bytes long: cut to
// 255 it named an unrelated file, which was replaced.
TEST(NamesEndToEndTest, LongOutputNameIsUsedWholeAndLeavesTheFileOfItsFirst255Bytes) {
  for (const bool dialogue : {false, true}) {
    SCOPED_TRACE(dialogue ? "the dialogue" : "the command line");
    TempDirectory dir;
    const std::string d = MakeDirectories(dir, DirectoryPathOf(243 + 1));
    dir.WriteInput(d + "ABCDEFGHI.M", kMain1);
    dir.WriteInput(d + "ABCDEFGHI.B", "unrelated");
    ASSERT_EQ((d + "ABCDEFGHI.M").size(), 255u);
    ConvertSuccessfully(dir, d + "ABCDEFGHI.M", dialogue);
    EXPECT_EQ(dir.Read(d + "ABCDEFGHI.BOS"), kMain1Converted);
  }
}

TEST(NamesEndToEndTest, LongNamesReachTheirOwnFiles) {
  TempDirectory dir;
  // Cut to 255 bytes, E/PROG.MPF.OLD was E/PROG.MPF.
  const std::string e = MakeDirectories(dir, DirectoryPathOf(246 + 1));
  dir.WriteInput(e + "PROG.MPF.OLD", kMain1);
  dir.WriteInput(e + "PROG.MPF", kMain2);
  // A path of 4,052 bytes, within what the system takes.
  const std::string deep = MakeDirectories(dir, DirectoryPathOf(4052 - dir.Path().size() - 1 - 8));
  dir.WriteInput(deep + "DEEP.MPF", kMain2);
  const std::string deepName = dir / (deep + "DEEP.MPF");
  ASSERT_EQ(deepName.size(), 4052u);
  const HeadlessResult result = RunHeadless(Isoconv(dir, {"-v", e + "PROG.MPF.OLD", deepName}), "");
  EXPECT_EQ(result.status, ExitStatus::Exited(0)) << result.err;
  EXPECT_EQ(dir.Read(e + "PROG.BOS"), kMain1Converted);
  EXPECT_EQ(dir.Read(deep + "DEEP.BOS"), kMain2Converted);
}

// A name the system refuses as too long gets a clear message naming the
// file at fault, and nothing is written: an input's component of 256
// bytes, an output's of 259.
TEST(NamesEndToEndTest, NameTooLongForTheSystemWritesNothing) {
  TempDirectory dir;
  const std::string name(255, 'C');
  dir.WriteInput(name, kMain1);
  const std::string tooLong = std::string(256, 'L') + ".MPF";
  const HeadlessResult result = RunHeadless(Isoconv(dir, {tooLong, name}), "");
  EXPECT_EQ(result.status, ExitStatus::Exited(1));
  EXPECT_EQ(result.err, "isoconv: " + tooLong + ": file name too long (error 76)\n" + "isoconv: " +
                            name + ".BOS: cannot create: File name too long (error 76)\n");
  EXPECT_EQ(dir.List(), std::vector<std::string>{name});
}

// Only the system's limits count: a path of 4,090 bytes is made where the
// system takes it, whatever its temporary file's path would be, and a
// path longer than 4,095 bytes, which open(2) refuses, fails with 76
// naming the file at fault.
TEST(NamesEndToEndTest, PathsAreTakenUpToTheSystemsLimit) {
  TempDirectory dir;
  // A folder of 4,084 bytes holding A.MPF: both paths have 4,090 bytes.
  const std::string d = MakeDirectories(dir, DirectoryPathOf(4084 - dir.Path().size()));
  dir.WriteInput(d + "A.MPF", kMain1);
  const std::string input = dir / (d + "A.MPF");
  ASSERT_EQ(input.size(), 4090u);
  HeadlessResult result = RunHeadless(Isoconv(dir, {"-v", input}), "");
  EXPECT_EQ(result.status, ExitStatus::Exited(0)) << result.err;
  EXPECT_EQ(dir.Read(d + "A.BOS"), kMain1Converted);
  EXPECT_EQ(TemporaryFiles(dir), std::vector<std::string>{});

  // 4,096 bytes: the input named whole, and an output in a folder of
  // 4,090 bytes, each named in its message.
  const std::string tooLong = input + "/" + std::string(4095 - input.size(), 'X');
  ASSERT_EQ(tooLong.size(), 4096u);
  dir.WriteInput("B.MPF", kMain1);
  const std::string folder = input.substr(0, input.size() - 5) + "ABCDE";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  result = RunHeadless(Isoconv(dir, {tooLong, "-d", folder, "B.MPF"}), "");
  EXPECT_EQ(result.status, ExitStatus::Exited(1));
  EXPECT_EQ(result.err, "isoconv: " + tooLong + ": file name too long (error 76)\n" + "isoconv: " +
                            folder + "/B.BOS: cannot create: File name too long (error 76)\n");
}

// A name in a message is quoted when it holds control bytes, wherever the
// message holds it: the entries of an ambiguous name, an ambiguous output,
// a dangling link.
TEST(NamesEndToEndTest, EveryNameInAMessageIsQuoted) {
  TempDirectory dir;
  dir.WriteInput("a\x1b.MPF", kMain1);
  dir.WriteInput("A\x1b.Mpf", kMain2);
  dir.WriteInput("Y\x1b.MPF", kMain1);
  dir.Write("Y\x1b.bos", "old y");
  dir.Write("y\x1b.bos", "old other y");
  dir.WriteInput("D\x1b.MPF", kMain1);
  ASSERT_EQ(symlink("nowhere", (dir / "D\x1b.BOS").c_str()), 0);
  const HeadlessResult result =
      RunHeadless(Isoconv(dir, {"A\x1b.MPF", "Y\x1b.MPF", "D\x1b.MPF"}), "");
  EXPECT_EQ(result.status, ExitStatus::Exited(1));
  EXPECT_EQ(result.err,
            "isoconv: 'A'$'\\033''.MPF': ambiguous name: matches 'A'$'\\033''.Mpf', "
            "'a'$'\\033''.MPF' (error 53)\n"
            "isoconv: 'Y'$'\\033''.MPF': its output 'Y'$'\\033''.BOS' is ambiguous: matches "
            "'Y'$'\\033''.bos', 'y'$'\\033''.bos' (error 75)\n"
            "isoconv: 'D'$'\\033''.MPF': not writing through the dangling symbolic link "
            "'D'$'\\033''.BOS' (error 75)\n");
  EXPECT_EQ(dir.Read("Y\x1b.bos"), "old y");
}

// ---------------------------------------------------------------------------
// The exact name wins

TEST(NamesEndToEndTest, EntrySpelledAsGivenWinsOverOneThatDiffersInCase) {
  {
    SCOPED_TRACE("the command line");
    TempDirectory dir;
    dir.WriteInput("a.mpf", kMain1);
    dir.WriteInput("A.MPF", kMain2);
    const HeadlessResult result = RunHeadless(Isoconv(dir, {"-v", "a.mpf", "A.MPF"}), "");
    EXPECT_EQ(result.status, ExitStatus::Exited(1));
    EXPECT_EQ(result.err,
              "a.mpf -> A.BOS: 2 lines read, 2 written; header P1\n"
              "isoconv: A.MPF: its output A.BOS is the output of an earlier FILE\n"
              "isoconv: set: 2 FILEs, 0 calls: 0 resolved, 0 renumbered, 0 headerless, 0 "
              "unresolved; 0 numbers shared\n");
    EXPECT_EQ(dir.Read("A.BOS"), kMain1Converted);
  }
  {
    SCOPED_TRACE("the dialogue");
    TempDirectory dir;
    dir.WriteInput("a.mpf", kMain1);
    dir.WriteInput("A.MPF", kMain2);
    ConvertSuccessfully(dir, "a.mpf", true);
    EXPECT_EQ(dir.Read("A.BOS"), kMain1Converted);
  }
  {
    SCOPED_TRACE("the output");
    TempDirectory dir;
    dir.WriteInput("X.MPF", kMain1);
    dir.Write("X.BOS", "old exact");
    dir.Write("x.bos", "old other");
    const HeadlessResult result = RunHeadless(Isoconv(dir, {"-v", "X.MPF"}), "");
    EXPECT_EQ(result.status, ExitStatus::Exited(0)) << result.err;
    EXPECT_EQ(result.err, "X.MPF -> X.BOS: 2 lines read, 2 written; header P1\n");
    EXPECT_EQ(dir.Read("X.BOS"), kMain1Converted);
    EXPECT_EQ(dir.Read("x.bos"), "old other");
  }
}

// Entries that match a name only without regard to case, more than one of
// them: the name is refused, whichever part of it they match.
TEST(NamesEndToEndTest, NameThatMatchesSeveralEntriesOnlyIgnoringCaseIsRefused) {
  TempDirectory dir;
  dir.WriteInput("a.MPF", kMain1);
  dir.WriteInput("A.Mpf", kMain2);
  ASSERT_EQ(mkdir((dir / "Sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "sUB").c_str(), 0755), 0);
  dir.WriteInput("Sub/X.MPF", kMain1);
  dir.WriteInput("Y.MPF", kMain1);
  dir.Write("Y.bos", "old y");
  dir.Write("y.bos", "old other y");
  const std::vector<std::string> before = dir.List();
  const HeadlessResult result = RunHeadless(Isoconv(dir, {"A.MPF", "SUB/X.MPF", "Y.MPF"}), "");
  EXPECT_EQ(result.status, ExitStatus::Exited(1));
  EXPECT_EQ(result.err,
            "isoconv: A.MPF: ambiguous name: matches A.Mpf, a.MPF (error 53)\n"
            "isoconv: SUB/X.MPF: ambiguous name: matches Sub, sUB (error 53)\n"
            "isoconv: Y.MPF: its output Y.BOS is ambiguous: matches Y.bos, y.bos (error 75)\n");
  EXPECT_EQ(dir.List(), before);
  EXPECT_EQ(dir.Read("Y.bos"), "old y");

  auto session = StartAtPrompt(Isoconv(dir));
  ASSERT_TRUE(FailsWith(*session, "A.MPF", kNotFound));
  ASSERT_TRUE(FailsWith(*session, "SUB/X.MPF", kNotFound));
  ASSERT_TRUE(FailsWith(*session, "Y.MPF", kUnknown));
  EXPECT_EQ(session->Row(16), kPressBreak);
  EXPECT_EQ(dir.List(), before);
}

}  // namespace
}  // namespace isoconv::e2e
