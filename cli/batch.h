// The command-line mode: converts each FILE in turn, with the line rule,
// the rewrite rules and the program header of the dialogue, into the output
// name the dialogue derives, without drawing anything or reading a key.
#ifndef ISOCONV_CLI_BATCH_H_
#define ISOCONV_CLI_BATCH_H_

#include "cli/options.h"

namespace isoconv {

// Converts `options.files` (action kConvert) and returns the exit status:
// 0 when every file was converted, 1 when any failed. A failed file is one
// line on standard error, "isoconv: NAME: <what went wrong> (error N)", and
// leaves no output and no temporary file; the next file follows. `-v` names
// each output on standard error, and a progress line is drawn there when it
// is a terminal and `-q` is not given. The output directory must exist.
int RunBatch(const CliOptions& options);

// The whole command line, argv as main receives it with at least one
// argument: a usage error (status 2, told on standard error in two lines:
// "isoconv: WHAT", then where to find the usage), --help and --version
// (status 0, on standard output), or RunBatch.
int RunCommandLine(int argc, char** argv);

}  // namespace isoconv

#endif  // ISOCONV_CLI_BATCH_H_
