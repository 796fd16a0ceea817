#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "version.h"

namespace isoconv {
namespace {

using Action = CliOptions::Action;

CliOptions Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "isoconv");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

TEST(ParseCommandLineTest, OptionsAndFiles) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> files;
    std::string directory;
    bool verbose;
    bool quiet;
  } cases[] = {
      {{"A.MPF"}, {"A.MPF"}, "", false, false},
      {{"-v", "-q", "A.MPF", "B.SPF"}, {"A.MPF", "B.SPF"}, "", true, true},
      {{"-vq", "A.MPF"}, {"A.MPF"}, "", true, true},
      {{"--verbose", "--quiet", "A.MPF"}, {"A.MPF"}, "", true, true},
      // Options may follow the files, GNU style, until "--".
      {{"A.MPF", "-d", "out", "B.MPF"}, {"A.MPF", "B.MPF"}, "out", false, false},
      {{"-dout", "A.MPF"}, {"A.MPF"}, "out", false, false},
      {{"--output-dir=out", "A.MPF"}, {"A.MPF"}, "out", false, false},
      {{"--output-dir", "out", "A.MPF"}, {"A.MPF"}, "out", false, false},
      {{"--", "-v", "-"}, {"-v", "-"}, "", false, false},
      {{"-", "A.MPF"}, {"-", "A.MPF"}, "", false, false},
      // Names are taken as they are, blanks and all.
      {{"A.MPF  ", " B"}, {"A.MPF  ", " B"}, "", false, false},
  };
  for (const Case& c : cases) {
    const CliOptions options = Parse(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(options.action, Action::kConvert) << options.error;
    EXPECT_EQ(options.files, c.files);
    EXPECT_EQ(options.outputDirectory, c.directory);
    EXPECT_EQ(options.verbose, c.verbose);
    EXPECT_EQ(options.quiet, c.quiet);
  }
}

TEST(ParseCommandLineTest, HelpVersionAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string error;
  } cases[] = {
      {{"-h"}, Action::kHelp, ""},
      {{"--help", "--bogus"}, Action::kHelp, ""},  // help wins
      {{"A.MPF", "-V"}, Action::kVersion, ""},
      {{"--version"}, Action::kVersion, ""},
      {{"-h", "-V"}, Action::kHelp, ""},
      {{"-v"}, Action::kUsageError, "no FILE given"},
      {{"--"}, Action::kUsageError, "no FILE given"},
      {{"-x", "A.MPF"}, Action::kUsageError, "unknown option '-x'"},
      {{"--bogus", "A.MPF"}, Action::kUsageError, "unknown option '--bogus'"},
      {{"--verbose=yes", "A.MPF"}, Action::kUsageError, "option '--verbose' takes no argument"},
      {{"-vx", "A.MPF"}, Action::kUsageError, "unknown option '-x'"},
      {{"A.MPF", "-d"}, Action::kUsageError, "option '-d' needs an argument"},
      {{"A.MPF", "--output-dir"}, Action::kUsageError, "option '--output-dir' needs an argument"},
      {{"-d", "", "A.MPF"}, Action::kUsageError, "an empty DIR"},
      {{"-", "A.MPF", "-"}, Action::kUsageError, "'-' given more than once"},
  };
  for (const Case& c : cases) {
    const CliOptions options = Parse(c.args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(options.action, c.action);
    EXPECT_EQ(options.error, c.error);
  }
}

TEST(ParseCommandLineTest, UsageNamesEveryOption) {
  for (const char* option : {"-d, --output-dir=DIR", "-v, --verbose", "-q, --quiet", "-h, --help",
                             "-V, --version", "Exit status"}) {
    EXPECT_NE(UsageText().find(option), std::string_view::npos) << option;
  }
  EXPECT_TRUE(UsageText().ends_with("\n"));
}

// The version in the form of the GNU tools, the number the project's.
TEST(ParseCommandLineTest, VersionText) {
  EXPECT_EQ(VersionText(),
            "isoconv " ISOCONV_VERSION  // from CMakeLists.txt
            "\nCopyright (C) 2026 The isoconv developers.\n"
            "License MIT: <https://opensource.org/licenses/MIT>.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
}

}  // namespace
}  // namespace isoconv
