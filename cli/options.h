// The options of the command-line mode, `isoconv [OPTION]... FILE...`, GNU
// style: long and short, "--" ends them, "-" as a FILE is standard input.
#ifndef ISOCONV_CLI_OPTIONS_H_
#define ISOCONV_CLI_OPTIONS_H_

#include <string>
#include <string_view>
#include <vector>

namespace isoconv {

struct CliOptions {
  enum class Action { kConvert, kHelp, kVersion, kUsageError };
  Action action = Action::kConvert;
  std::string error;            // kUsageError: what was wrong, for a one-line message
  std::string outputDirectory;  // -d, --output-dir; empty: beside each input
  bool verbose = false;         // -v, --verbose
  bool quiet = false;           // -q, --quiet
  std::vector<std::string> files;
};

// Parses argv[1] onwards (with getopt_long, which it starts afresh, and
// without its messages). No FILE, an unknown option, a missing argument or
// "-" given twice is a usage error; -h and -V win over everything else.
CliOptions ParseCommandLine(int argc, char** argv);

// The usage text (for --help, and after a usage error), and the version
// text; both end with a line end.
std::string_view UsageText();
std::string_view VersionText();

}  // namespace isoconv

#endif  // ISOCONV_CLI_OPTIONS_H_
