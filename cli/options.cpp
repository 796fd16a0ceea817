#include "cli/options.h"

#include <getopt.h>

#include <algorithm>

#include "version.h"

namespace isoconv {

namespace {

constexpr std::string_view kUsage =
    "Usage: isoconv [OPTION]... FILE...\n"
    "  or:  isoconv\n"
    "Convert Sinumerik 850 part programs into Bosch CC-300 programs.\n"
    "\n"
    "Each FILE is converted into the file of its name cut at its first \".\" with\n"
    "\".bos\" after it, beside it; an output is replaced only once it is complete.\n"
    "With FILE -, read standard input and write standard output.\n"
    "Without FILE, the interactive dialogue starts.\n"
    "\n"
    "  -d, --output-dir=DIR  write the outputs into the directory DIR\n"
    "  -v, --verbose         name each file converted on standard error\n"
    "  -q, --quiet           show no progress\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "Exit status: 0 when every FILE was converted, 1 when any failed, 2 for a\n"
    "usage error, 128+N after the signal N.\n";

// In the form of the GNU tools.
constexpr std::string_view kVersion =
    "isoconv " ISOCONV_VERSION  // the project's version (CMakeLists.txt)
    "\nCopyright (C) 2026 The isoconv developers.\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

constexpr option kLongOptions[] = {
    {"output-dir", required_argument, nullptr, 'd'},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

CliOptions UsageError(std::string what) {
  CliOptions options;
  options.action = CliOptions::Action::kUsageError;
  options.error = std::move(what);
  return options;
}

// The message for the option that getopt_long refused in `arg`.
std::string UnknownOption(std::string_view arg) {
  if (!arg.starts_with("--"))
    return "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
  // A known long option that was given an argument it does not take.
  if (optopt != 0)
    return "option '" + std::string(arg.substr(0, arg.find('='))) + "' takes no argument";
  return "unknown option '" + std::string(arg) + "'";
}

}  // namespace

CliOptions ParseCommandLine(int argc, char** argv) {
  CliOptions options;
  bool help = false;
  bool version = false;
  std::string error;
  optind = 0;  // starts getopt afresh
  opterr = 0;  // its messages are ours
  for (int c; (c = getopt_long(argc, argv, ":d:vqhV", kLongOptions, nullptr)) != -1;) {
    switch (c) {
      case 'd':
        options.outputDirectory = optarg;
        if (options.outputDirectory.empty() && error.empty()) error = "an empty DIR";
        break;
      case 'v':
        options.verbose = true;
        break;
      case 'q':
        options.quiet = true;
        break;
      case 'h':
        help = true;
        break;
      case 'V':
        version = true;
        break;
      case ':':
        if (error.empty())
          error = "option '" + std::string(argv[optind - 1]) + "' needs an argument";
        break;
      default:
        if (error.empty()) error = UnknownOption(argv[optind - 1]);
        break;
    }
  }
  if (help) options.action = CliOptions::Action::kHelp;
  if (version && !help) options.action = CliOptions::Action::kVersion;
  if (help || version) return options;
  if (!error.empty()) return UsageError(error);
  options.files.assign(argv + optind, argv + argc);
  if (options.files.empty()) return UsageError("no FILE given");
  if (std::count(options.files.begin(), options.files.end(), "-") > 1) {
    return UsageError("'-' given more than once");
  }
  return options;
}

std::string_view UsageText() { return kUsage; }

std::string_view VersionText() { return kVersion; }

}  // namespace isoconv
