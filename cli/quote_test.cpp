#include "cli/quote.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

// What bash makes of `quoted` as a word of a command: the bytes printf
// writes for it.
std::string AsTheShellReadsIt(const std::string& quoted) {
  int fds[2];
  if (pipe(fds) != 0) return "(no pipe)";
  const std::string script = "printf %s " + quoted;
  const pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execlp("bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? bytes : "(bash failed)";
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

}  // namespace
}  // namespace isoconv
