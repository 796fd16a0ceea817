#include "cli/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "base/dos_path.h"
#include "base/error_text.h"
#include "cli/progress_line.h"
#include "core/converter.h"
#include "dialogue/runtime/program.h"
#include "dialogue/runtime/runerror.h"
#include "dialogue/runtime/text.h"
#include "dialogue/runtime/textfile.h"
#include "dialogue/state.h"
#include "os/batch_files.h"
#include "os/batch_signals.h"
#include "os/dirindex.h"
#include "os/dos_resolve.h"
#include "os/dosfile.h"
#include "os/fdio.h"

namespace isoconv {

namespace {

// Lines between two looks at the clock for the progress line.
constexpr int kLinesPerUpdate = 4096;

enum class Outcome { kConverted, kFailed, kOwnOutput, kSecondOutput };

// What the conversions of one call share; the converter's subroutines reach
// it here, as the converter's own state lives in ConvState.
struct BatchRun {
  const CliOptions* options = nullptr;
  BatchFileServices* files = nullptr;
  ProgressLine* progress = nullptr;
  std::set<OutputPlace> places;  // every output created so far
  size_t file = 0;               // the number of the file under way, from 1
  std::string output;            // its output as named on disk
  Outcome outcome = Outcome::kConverted;
  uint16_t error = 0;
};

BatchRun* Run = nullptr;

void Message(std::string_view text) {
  Run->progress->Erase();
  WriteAll(STDERR_FILENO, text);
}

const std::string& CurrentName() { return Run->options->files[Run->file - 1]; }

void UpdateProgress() {
  Run->progress->Update(Run->file, Run->options->files.size(), CurrentName(),
                        Run->files->InputBytesRead(), Run->files->InputSize());
}

// The error trap of a conversion: notes the failure and closes the files,
// which removes the temporary file of the output.
void NoteFailure() {
  Run->outcome = Outcome::kFailed;
  Run->error = ErrorCode();
  ResetProgramState();
}

void ConvertLines() {
  OutputFileSink output(OutputFile);
  Converter converter(output);
  int untilUpdate = kLinesPerUpdate;
  while (AtEndOfFile(InputFile) == 0) {
    // The line is converted where it stands in the input's block.
    if (const uint16_t failure = converter.Convert(ReadLineView(InputFile))) {
      RaiseError(static_cast<RunErrorNumber>(failure));
    }
    if (--untilUpdate == 0) {
      untilUpdate = kLinesPerUpdate;
      UpdateProgress();
    }
  }
  if (const uint16_t failure = converter.Finish()) {
    RaiseError(static_cast<RunErrorNumber>(failure));
  }
}

// One file, from its open to its output in place. A failure leaves through
// the trap; a refusal closes the files and returns.
void ConvertCurrent() {
  SetErrorTrap(NoteFailure);
  ConvState.InputName = CurrentName();
  const bool streams = ConvState.InputName == "-";
  Run->files->UseStandardStreams(streams);
  // Large blocks deliver the lines that the dialogue's blocks deliver.
  OpenForInput(InputFile, ConvState.InputName, InputBlocks::kLarge);
  // Into the output directory the output goes under its file name alone.
  ConvState.OutputName = !Run->options->outputDirectory.empty() && !streams
                             ? DosOutputName(DosBaseName(ConvState.InputName))
                             : DosOutputName(ConvState.InputName);
  // The lines are gathered in large blocks: they reach the file only at the
  // commit, so no line needs its own way to the file services.
  if (!OpenForOutputApartFrom(OutputFile, ConvState.OutputName, InputFile,
                              OutputWrites::kGathered)) {
    Run->outcome = Outcome::kOwnOutput;
    return CloseAllFiles();
  }
  // A device (the null device) is no file: its name is as derived.
  Run->output = Run->files->HasOutput() ? Run->files->OutputName() : ConvState.OutputName;
  if (Run->files->HasOutput() && !streams && !Run->places.insert(Run->files->Place()).second) {
    Run->outcome = Outcome::kSecondOutput;
    return CloseAllFiles();
  }
  UpdateProgress();
  ConvertLines();
  FlushOutput(OutputFile);
  if (const uint16_t failure = Run->files->Commit())
    RaiseError(static_cast<RunErrorNumber>(failure));
  CloseAllFiles();
}

// Tells how the file under way ended; answers whether it was converted.
bool Report() {
  const std::string& name = CurrentName();
  switch (Run->outcome) {
    case Outcome::kConverted:
      if (Run->options->verbose) Message(name + " -> " + Run->output + "\n");
      return true;
    case Outcome::kFailed:
      Message("isoconv: " + name + ": " + std::string(ErrorText(Run->error)) + " (error " +
              std::to_string(Run->error) + ")\n");
      return false;
    case Outcome::kOwnOutput:
      Message("isoconv: " + name + ": the input would be its own output\n");
      return false;
    case Outcome::kSecondOutput:
      Message("isoconv: " + name + ": its output " + Run->output +
              " is the output of an earlier FILE\n");
      return false;
  }
  return false;
}

}  // namespace

int RunBatch(const CliOptions& options) {
  InstallBatchSignalHandlers();
  DirectoryIndex index;
  BatchFileServices files(FileServices(), &index);
  ProgressLine progress(STDERR_FILENO, !options.quiet && ::isatty(STDERR_FILENO) == 1);
  BatchRun run;
  run.options = &options;
  run.files = &files;
  run.progress = &progress;
  Run = &run;
  DosFileServices* const outer = SetFileServices(&files);
  SetDirectoryIndex(&index);
  files.SetOutputDirectory(options.outputDirectory);
  SetProgramVariablesReset(ClearConvState);

  bool allConverted = true;
  for (run.file = 1; run.file <= options.files.size(); ++run.file) {
    ResetProgramState();
    run.outcome = Outcome::kConverted;
    RunProtected(ConvertCurrent);
    allConverted = Report() && allConverted;
    ResetProgramState();
  }
  progress.Erase();
  SetDirectoryIndex(nullptr);
  SetFileServices(outer);
  Run = nullptr;
  return allConverted ? 0 : 1;
}

int RunCommandLine(int argc, char** argv) {
  const CliOptions options = ParseCommandLine(argc, argv);
  switch (options.action) {
    case CliOptions::Action::kHelp:
      WriteAll(STDOUT_FILENO, UsageText());
      return 0;
    case CliOptions::Action::kVersion:
      WriteAll(STDOUT_FILENO, VersionText());
      return 0;
    case CliOptions::Action::kUsageError:
      WriteAll(STDERR_FILENO, "isoconv: " + options.error + "\n");
      WriteAll(STDERR_FILENO, UsageText());
      return 2;
    case CliOptions::Action::kConvert:
      break;
  }
  if (!options.outputDirectory.empty()) {
    struct stat status;
    std::string why;
    if (::stat(options.outputDirectory.c_str(), &status) != 0) {
      why = std::strerror(errno);
    } else if (!S_ISDIR(status.st_mode)) {
      why = "not a directory";
    }
    if (!why.empty()) {
      WriteAll(STDERR_FILENO, "isoconv: " + options.outputDirectory + ": " + why + "\n");
      return 2;
    }
  }
  return RunBatch(options);
}

}  // namespace isoconv
