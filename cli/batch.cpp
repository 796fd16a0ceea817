#include "cli/batch.h"

#include <unistd.h>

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
#include "os/dirindex.h"
#include "os/dosfile.h"
#include "os/fdio.h"
#include "os/posix_files.h"
#include "os/signals.h"

namespace isoconv {

namespace {

// Lines between two looks at the clock for the progress line.
constexpr int kLinesPerUpdate = 4096;

enum class Outcome { kConverted, kFailed, kOwnOutput, kSecondOutput };

// The error trap of a conversion: it only stops the conversion, as
// RunProtected then returns, and the run takes the error from there.
void StopConversion() {}

// The conversions of one call, each FILE in turn through the same files.
class BatchRun {
 public:
  BatchRun(const CliOptions& options, PosixFiles& files, ProgressLine& progress)
      : options_(options), files_(files), progress_(progress) {}

  // Converts FILE number `file` (from 1) and tells how it ended; answers
  // whether it was converted.
  bool Convert(size_t file) {
    file_ = file;
    outcome_ = Outcome::kConverted;
    ResetProgramState();
    RunProtected([this] { ConvertCurrent(); });
    if (TrapRunning()) {
      outcome_ = Outcome::kFailed;
      error_ = ErrorCode();
    }
    // Closes the files, which removes the temporary file of a failed output.
    ResetProgramState();
    return Report();
  }

 private:
  void Message(std::string_view text) {
    progress_.Erase();
    WriteAll(STDERR_FILENO, text);
  }

  const std::string& CurrentName() const { return options_.files[file_ - 1]; }

  void UpdateProgress() {
    progress_.Update(file_, options_.files.size(), CurrentName(), files_.InputBytesRead(),
                     files_.InputSize());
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
    SetErrorTrap(StopConversion);
    ConvState.InputName = CurrentName();
    const bool streams = ConvState.InputName == "-";
    files_.UseStandardStreams(streams);
    // Large blocks deliver the lines that the dialogue's blocks deliver.
    OpenForInput(InputFile, ConvState.InputName, InputBlocks::kLarge);
    // Into the output directory the output goes under its file name alone.
    ConvState.OutputName = !options_.outputDirectory.empty() && !streams
                               ? DosOutputName(DosBaseName(ConvState.InputName))
                               : DosOutputName(ConvState.InputName);
    // The lines are gathered in large blocks into a temporary file, which
    // replaces the output only once the last line is written.
    if (!OpenForOutputApartFrom(OutputFile, ConvState.OutputName, InputFile,
                                OutputWrites::kGathered, OutputPlacement::kThroughTemporaryFile)) {
      outcome_ = Outcome::kOwnOutput;
      return CloseAllFiles();
    }
    // A device (the null device) is no file: its name is as derived.
    output_ = files_.HasOutput() ? files_.OutputName() : ConvState.OutputName;
    if (files_.HasOutput() && !streams && !places_.insert(files_.Place()).second) {
      outcome_ = Outcome::kSecondOutput;
      return CloseAllFiles();
    }
    UpdateProgress();
    ConvertLines();
    CommitOutput(OutputFile);
    CloseAllFiles();
  }

  // Tells how the file under way ended; answers whether it was converted.
  bool Report() {
    const std::string& name = CurrentName();
    switch (outcome_) {
      case Outcome::kConverted:
        if (options_.verbose) Message(name + " -> " + output_ + "\n");
        return true;
      case Outcome::kFailed:
        Message("isoconv: " + name + ": " + std::string(ErrorText(error_)) + " (error " +
                std::to_string(error_) + ")\n");
        return false;
      case Outcome::kOwnOutput:
        Message("isoconv: " + name + ": the input would be its own output\n");
        return false;
      case Outcome::kSecondOutput:
        Message("isoconv: " + name + ": its output " + output_ +
                " is the output of an earlier FILE\n");
        return false;
    }
    return false;
  }

  const CliOptions& options_;
  PosixFiles& files_;
  ProgressLine& progress_;
  std::set<OutputPlace> places_;  // every output created so far
  size_t file_ = 0;               // the number of the file under way, from 1
  std::string output_;            // its output as named on disk
  Outcome outcome_ = Outcome::kConverted;
  uint16_t error_ = 0;
};

}  // namespace

int RunBatch(const CliOptions& options) {
  InstallEndingSignalHandlers();
  // Each directory is read once for all the names of the call.
  DirectoryIndex index;
  PosixFiles files(&index);
  files.SetOutputDirectory(options.outputDirectory);
  DosFileServices* const outer = SetFileServices(&files);
  ProgressLine progress(STDERR_FILENO, !options.quiet && ::isatty(STDERR_FILENO) == 1);
  SetProgramVariablesReset(ClearConvState);
  BatchRun run(options, files, progress);
  bool allConverted = true;
  for (size_t file = 1; file <= options.files.size(); ++file) {
    allConverted = run.Convert(file) && allConverted;
  }
  progress.Erase();
  SetFileServices(outer);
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
    const std::string why = WhyNotADirectory(options.outputDirectory);
    if (!why.empty()) {
      WriteAll(STDERR_FILENO, "isoconv: " + options.outputDirectory + ": " + why + "\n");
      return 2;
    }
  }
  return RunBatch(options);
}

}  // namespace isoconv
