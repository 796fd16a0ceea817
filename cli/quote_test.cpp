#include "cli/quote.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/files.h"

namespace isoconv {
namespace {

TEST(QuotedNameTest, OnlyANameWithControlBytesIsQuoted) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      // Printable names stay as they are, blanks, quotes and all.
      {"A.MPF", "A.MPF"},
      {"", ""},
      {"it's a name (1).MPF", "it's a name (1).MPF"},
      {"\xd0\xa0\xd0\xa3\xd0\xa1.MPF", "\xd0\xa0\xd0\xa3\xd0\xa1.MPF"},  // Cyrillic, in UTF-8
      {"\xc3\xa9\xff.MPF", "\xc3\xa9\xff.MPF"},  // a byte that is no UTF-8 but no control
      // The shell-escape form of coreutils.
      {"a\nb", "'a'$'\\n''b'"},
      {"a\n\nb", "'a'$'\\n\\n''b'"},
      {"\x1b[31mRED", "$'\\033''[31mRED'"},
      {"END\r", "'END'$'\\r'"},
      {"\t", "$'\\t'"},
      {std::string("A\0B", 3), "'A'$'\\000''B'"},
      {"\a\b\v\f\x7f", "$'\\a\\b\\v\\f\\177'"},
      {"it's\n", "'it'\\''s'$'\\n'"},
      {"'\n'", "\\'$'\\n'\\'"},
      // C1 controls: as UTF-8, and as single bytes outside any UTF-8 character.
      {"A\xc2\x9b"
       "1m",
       "'A'$'\\302\\233''1m'"},
      {"A\x9b"
       "1m",
       "'A'$'\\233''1m'"},
      // A continuation byte of a whole UTF-8 character is no control.
      {"\xd1\x80\n", "'\xd1\x80'$'\\n'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    EXPECT_EQ(QuotedName(c.name), c.shown);
    EXPECT_EQ(HasControlBytes(c.name), c.shown != c.name);
  }
}

// What the program `argv` writes on its standard output when run in
// `directory`, and whether it then exited with status 0.
struct Ran {
  std::string out;
  bool ok = false;
};
Ran Run(const std::vector<std::string>& argv, const std::string& directory = ".") {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    if (chdir(directory.c_str()) != 0) _exit(127);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  Ran ran;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) ran.out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ran.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ran;
}

// What bash makes of `quoted` as a word of a command: the bytes printf
// writes for it.
std::string AsTheShellReadsIt(const std::string& quoted) {
  const Ran bash = Run({"bash", "-c", "printf %s " + quoted});
  return bash.ok ? bash.out : "(bash failed)";
}

// The quoted form is a shell word that stands for the name's bytes: pasted
// into a command, it names the file.
TEST(QuotedNameTest, TheShellReadsTheQuotedFormAsTheName) {
  std::string everyByte;
  for (int b = 1; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
  for (const std::string& name :
       {std::string("a\nb"), std::string("\x1b]0;title\x07"), std::string("it's\n'"),
        std::string("\n"), std::string("x\xc2\x85y\x9f"), everyByte}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_EQ(AsTheShellReadsIt(QuotedName(name)), name);
  }
}

TEST(DiffQuotedNameTest, ANameThatPatchWouldMisreadIsCQuoted) {
  struct Case {
    std::string name;
    std::string header;
  } cases[] = {
      {"A.MPF", "A.MPF"},
      {"it's$HOME(1).MPF", "it's$HOME(1).MPF"},
      // DEL reaches patch as it is: GNU diff neither quotes for it nor
      // escapes it.
      {"A\x7f.MPF", "A\x7f.MPF"},
      {"A B.MPF", "\"A B.MPF\""},
      {"A\tB.MPF", "\"A\\tB.MPF\""},
      {"A\n+++ victim\n@@ -0,0 +1 @@\n+pwned\n.MPF",
       "\"A\\n+++ victim\\n@@ -0,0 +1 @@\\n+pwned\\n.MPF\""},
      {"say \"hi\"\\.MPF", "\"say \\\"hi\\\"\\\\.MPF\""},
      {"\a\b\v\f\r", "\"\\a\\b\\v\\f\\r\""},
      {"\x1b[2J\x01\x7f", "\"\\033[2J\\001\x7f\""},
      {"\xc3\xa9\xff.MPF", "\"\\303\\251\\377.MPF\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    EXPECT_EQ(DiffQuotedName(c.name), c.header);
  }
}

// The name that `diff -u` writes on the "---" line for a file named `name`
// in `directory` (the part before the TAB that its date follows); empty
// when diff cannot be run.
std::string GnuDiffHeaderName(const std::string& directory, const std::string& name) {
  const std::string bytes = Run({"diff", "-u", "--", name, "/dev/null"}, directory).out;
  if (!bytes.starts_with("--- ") || bytes.find('\t') == std::string::npos) return "";
  return bytes.substr(4, bytes.find('\t') - 4);
}

// The headers name each file as the diff of GNU diffutils does, so that
// GNU patch, which reads what that diff writes, reads the name back.
TEST(DiffQuotedNameTest, NamesAreWrittenAsGnuDiffWritesThem) {
  testkit::TempDirectory dir;
  if (std::system("diff --version 2>/dev/null | grep -q 'GNU diffutils'") != 0) {
    GTEST_SKIP() << "no GNU diff here";
  }
  std::string everyByte;  // every byte a file name may hold, but '/'
  for (int b = 1; b < 256; ++b) {
    if (b != '/') everyByte.push_back(static_cast<char>(b));
  }
  for (const std::string& name :
       {std::string("A.MPF"), std::string("a b"), std::string("a\tb"), std::string("\x7f"),
        std::string("\x7f b"), std::string("\xd0\xa0\xff"), std::string("\"'\\"),
        std::string("\n+++ victim\n"), everyByte.substr(0, 200), everyByte.substr(200)}) {
    SCOPED_TRACE(::testing::PrintToString(name));
    dir.Write(name, "x\n");
    EXPECT_EQ(DiffQuotedName(name), GnuDiffHeaderName(dir.Path(), name));
  }
}

}  // namespace
}  // namespace isoconv
