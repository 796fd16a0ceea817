#include "cli/batch.h"

#include <unistd.h>

#include <cstdint>
#include <new>
#include <set>
#include <string>
#include <string_view>

#include "base/dos_path.h"
#include "base/error_text.h"
#include "base/run_error.h"
#include "cli/progress_line.h"
#include "core/converter.h"
#include "core/line_reader.h"
#include "os/dirindex.h"
#include "os/dos_files.h"
#include "os/fdio.h"
#include "os/memoryreserve.h"
#include "os/posix_files.h"
#include "os/signals.h"
#include "terminal/controlling_terminal.h"

namespace isoconv {

namespace {

// Lines between two looks at the clock for the progress line.
constexpr int kLinesPerUpdate = 4096;

// Inputs are read in blocks of this many bytes: they deliver the lines that
// the dialogue's 128-byte blocks deliver, with fewer requests.
constexpr uint32_t kBlockSize = 32 * 1024;

enum class Outcome {
  kConverted,
  kFailed,
  kOwnOutput,
  kSecondOutput,
  kStreamsOneFile,  // "-" with standard input and output the same file
  kStandardOutput,  // its output is the file that standard output writes
};

// The output as the converter's sink.
class OutputSink final : public LineSink {
 public:
  explicit OutputSink(DosOutput& output) : output_(output) {}
  uint16_t Put(std::string_view line) override { return output_.WriteLine(line); }

 private:
  DosOutput& output_;
};

// The conversions of one call, each FILE in turn through the same files,
// reader and output, which keep their memory from one FILE to the next.
class BatchRun {
 public:
  BatchRun(const CliOptions& options, PosixFiles& files, ProgressLine& progress)
      : options_(options), files_(files), progress_(progress), reader_(kBlockSize) {}

  // Converts FILE number `file` (from 1) and tells how it ended; returns
  // whether it was converted.
  bool Convert(size_t file) {
    file_ = file;
    error_ = 0;
    why_.clear();
    try {
      outcome_ = ConvertCurrent();
    } catch (const std::bad_alloc&) {
      outcome_ = Outcome::kFailed;
      error_ = OutOfStringSpace;
    }
    // Standard output keeps what was written; a file's output that was not
    // committed is removed.
    if (streams_) (void)output_.Flush();
    output_.Close();
    input_.Close();
    const bool converted = Report();
    // A failed allocation gave the reserve back for its throw; the next one
    // needs it again.
    RenewMemoryReserve();
    return converted;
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

  // The input ended before its length at open: it was cut while it was
  // read, and its lines may end anywhere.
  uint16_t Shrank() {
    why_ = "the input shrank during the conversion";
    return ReadPastEnd;
  }

  // The file failed with `error`, which the file services may tell more
  // exactly of (a name too long, an ambiguous one).
  Outcome Failed(uint16_t error) {
    // Here every allocation that fails is error 14, whichever layer met it.
    error_ = error == OutOfMemory ? uint16_t{OutOfStringSpace} : error;
    if (why_.empty()) why_ = files_.FailureDetail();
    return Outcome::kFailed;
  }

  // One file, from its open to its output in place.
  Outcome ConvertCurrent() {
    const std::string& name = CurrentName();
    const bool streams = name == "-";
    streams_ = streams;
    files_.UseStandardStreams(streams);
    if (name.empty()) return Failed(EmptyFileName);
    // Before a byte is read: such a filter would read its own output.
    if (streams && PosixFiles::StandardStreamsAreOneFile()) return Outcome::kStreamsOneFile;
    if (const uint16_t failure = input_.Open(files_, name)) return Failed(failure);
    if (const uint16_t failure = reader_.Start(input_, input_.SizeAtOpen())) {
      return Failed(failure);
    }
    // Into the output directory the output goes under its file name alone.
    const std::string outputName = !options_.outputDirectory.empty() && !streams
                                       ? DosOutputName(DosBaseName(name))
                                       : DosOutputName(name);
    // The lines are gathered in large blocks into a temporary file, which
    // replaces the output only once the last line is written.
    bool sameFile = false;
    if (const uint16_t failure = output_.Create(files_, ExactOutputName(outputName), &input_,
                                                OutputPlacement::kThroughTemporaryFile,
                                                DosOutput::Writes::kGathered, sameFile)) {
      return Failed(failure);
    }
    if (sameFile) return Outcome::kOwnOutput;
    // A device (the null device) is no file: its name is as derived.
    outputName_ = files_.HasOutput() ? files_.OutputName() : outputName;
    if (!streams && files_.OutputIsStandardOutput()) return Outcome::kStandardOutput;
    if (files_.HasOutput() && !streams && !places_.insert(files_.Place()).second) {
      return Outcome::kSecondOutput;
    }
    UpdateProgress();
    if (const uint16_t failure = ConvertLines()) return Failed(failure);
    if (const uint16_t failure = output_.Commit()) return Failed(failure);
    return Outcome::kConverted;
  }

  // Every line of the input through the converter into the output; returns
  // 0 or the failure that stopped it.
  uint16_t ConvertLines() {
    OutputSink sink(output_);
    Converter converter(sink);
    int untilUpdate = kLinesPerUpdate;
    while (!reader_.AtEnd()) {
      // The line is converted where it stands in the input's block.
      InputLine line;
      if (const uint16_t failure = reader_.TakeLine(line)) return failure;
      if (const uint16_t failure = converter.Convert(line)) return failure;
      if (--untilUpdate == 0) [[unlikely]] {
        untilUpdate = kLinesPerUpdate;
        UpdateProgress();
      }
    }
    if (input_.OnDisk() && reader_.EndedBefore(files_.InputSize())) return Shrank();
    return converter.Finish();
  }

  // Tells how the file under way ended; returns whether it was converted.
  bool Report() {
    const std::string& name = CurrentName();
    switch (outcome_) {
      case Outcome::kConverted:
        if (options_.verbose) Message(name + " -> " + outputName_ + "\n");
        return true;
      case Outcome::kFailed:
        Message("isoconv: " + name + ": " + (why_.empty() ? std::string(ErrorText(error_)) : why_) +
                " (error " + std::to_string(error_) + ")\n");
        return false;
      case Outcome::kOwnOutput:
        Message("isoconv: " + name + ": the input would be its own output\n");
        return false;
      case Outcome::kSecondOutput:
        Message("isoconv: " + name + ": its output " + outputName_ +
                " is the output of an earlier FILE\n");
        return false;
      case Outcome::kStreamsOneFile:
        Message("isoconv: " + name + ": input file is output file\n");
        return false;
      case Outcome::kStandardOutput:
        Message("isoconv: " + name + ": its output " + outputName_ + " is standard output\n");
        return false;
    }
    return false;
  }

  const CliOptions& options_;
  PosixFiles& files_;
  ProgressLine& progress_;
  DosInput input_;
  LineReader reader_;
  DosOutput output_;
  std::set<OutputPlace> places_;  // every output created so far
  size_t file_ = 0;               // the number of the file under way, from 1
  bool streams_ = false;          // it is "-": standard input to standard output
  std::string outputName_;        // its output as named on disk
  Outcome outcome_ = Outcome::kConverted;
  uint16_t error_ = 0;
  std::string why_;  // what the error number says less exactly, when not empty
};

}  // namespace

int RunBatch(const CliOptions& options) {
  InstallEndingSignalHandlers();
  // Each directory is read once for all the names of the call.
  DirectoryIndex index;
  PosixFiles files(&index);
  files.SetOutputDirectory(options.outputDirectory);
  ProgressLine progress(STDERR_FILENO, !options.quiet && IsTerminal(STDERR_FILENO));
  BatchRun run(options, files, progress);
  bool allConverted = true;
  for (size_t file = 1; file <= options.files.size(); ++file) {
    allConverted = run.Convert(file) && allConverted;
  }
  progress.Erase();
  return allConverted ? 0 : 1;
}

namespace {

int RunCommandLineOrThrow(int argc, char** argv) {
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

}  // namespace

int RunCommandLine(int argc, char** argv) {
  // Memory that runs out outside a FILE's conversion ends the call in one
  // line, never in an abort.
  try {
    return RunCommandLineOrThrow(argc, argv);
  } catch (const std::bad_alloc&) {
    WriteAll(STDERR_FILENO, "isoconv: out of memory\n");
    return 1;
  }
}

}  // namespace isoconv
