#include "dialogue/runtime/textfile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "core/line_reader.h"
#include "dialogue/runtime/runerror.h"
#include "os/dosfile.h"
#include "os/gathered_output.h"
#include "os/signals.h"

namespace isoconv {

namespace {

constexpr size_t kMaxNameLength = 255;

enum class FileKind : uint16_t {
  kDisk,
  kKeyboard,
  kScreen,
  kNull,
  kPrinter1,
  kPrinter2,
  kPrinter3,
  kSerial1,
  kSerial2,
};

enum class FileMode : uint8_t { kInput, kOutput };

struct OpenFile {
  int16_t FileNumber = 0;
  uint16_t Handle = 0;
  FileKind Kind = FileKind::kDisk;
  FileMode Mode = FileMode::kInput;
  // Input only: its bytes and its lines.
  std::unique_ptr<BlockSource> Source;
  std::unique_ptr<LineReader> Reader;
  bool LastContinued = false;  // the line read last goes on from a cut one
  // A gathered output only: its lines on their way to the file services.
  std::unique_ptr<GatheredOutput> Gathering;
};

// The open files, earliest first, at most one for each number.
std::vector<std::unique_ptr<OpenFile>> OpenFileTable;

// The gathering of the output closed last, with its block, for the next
// one: a call that converts many files takes and gives back no memory for
// each.
std::unique_ptr<GatheredOutput> SpareGathering;

struct DeviceName {
  std::string_view name;
  FileKind kind;
};

// A name that starts with one of these denotes the device, whatever follows.
constexpr std::array<DeviceName, 8> kDeviceNames = {{
    {"KYBD:", FileKind::kKeyboard},
    {"SCRN:", FileKind::kScreen},
    {"NULL:", FileKind::kNull},
    {"LPT1:", FileKind::kPrinter1},
    {"LPT2:", FileKind::kPrinter2},
    {"LPT3:", FileKind::kPrinter3},
    {"COM1:", FileKind::kSerial1},
    {"COM2:", FileKind::kSerial2},
}};

// Raises the run-time error of a failed DOS request.
[[noreturn]] void RaiseFailure(const DosAnswer& answer,
                               std::source_location where = std::source_location::current()) {
  RaiseError(RunErrorOf(answer), where);
}

// The name the file system receives: the first 255 bytes of `name` with
// a to z turned into A to Z and every other byte as it is.
std::string DosNameOf(std::string_view name) {
  std::string dosName(name.substr(0, kMaxNameLength));
  for (char& c : dosName) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return dosName;
}

FileKind KindOf(std::string_view dosName) {
  for (const DeviceName& device : kDeviceNames) {
    if (dosName.starts_with(device.name)) return device.kind;
  }
  return FileKind::kDisk;
}

OpenFile* FindOpenFile(int16_t fileNumber) {
  for (const auto& file : OpenFileTable) {
    if (file->FileNumber == fileNumber) return file.get();
  }
  return nullptr;
}

// The file open under `fileNumber` in `mode`. Raises WrongFileMode otherwise.
OpenFile& OpenFileIn(FileMode mode, int16_t fileNumber) {
  OpenFile* const file = FindOpenFile(fileNumber);
  if (file == nullptr || file->Mode != mode) RaiseError(WrongFileMode);
  return *file;
}

// An input's blocks, read through the file services.
class ServicesSource final : public BlockSource {
 public:
  explicit ServicesSource(uint16_t handle) : handle_(handle) {}

  uint16_t Read(unsigned char* buffer, uint32_t size, uint32_t& count) override {
    const DosAnswer answer = FileServices().Read(handle_, buffer, static_cast<uint16_t>(size));
    if (answer.Failed()) return RunErrorOf(answer);
    count = answer.value;
    return 0;
  }

 private:
  const uint16_t handle_;
};

// The null device, which has no bytes.
class NullSource final : public BlockSource {
 public:
  uint16_t Read(unsigned char*, uint32_t, uint32_t& count) override {
    count = 0;
    return 0;
  }
};

// Measures an input file and gives it its reader, in blocks of `blockSize`
// bytes, which loads the first block.
void StartInput(OpenFile& file, uint32_t blockSize) {
  uint32_t sizeAtOpen = 0;
  if (file.Kind == FileKind::kDisk) {
    DosFileServices& services = FileServices();
    const DosAnswer end = services.MovePointer(file.Handle, 0, DosSeekOrigin::kEnd);
    if (end.Failed()) RaiseFailure(end);
    sizeAtOpen = end.value;
    const DosAnswer start = services.MovePointer(file.Handle, 0, DosSeekOrigin::kStart);
    if (start.Failed()) RaiseFailure(start);
    file.Source = std::make_unique<ServicesSource>(file.Handle);
  } else {
    file.Source = std::make_unique<NullSource>();
  }
  file.Reader = std::make_unique<LineReader>(blockSize);
  if (const uint16_t failure = file.Reader->Start(*file.Source, sizeAtOpen)) {
    RaiseError(static_cast<RunErrorNumber>(failure));
  }
}

// Closes the handle of a file that is being opened unless the open
// completes: a failed open leaves nothing open behind it.
class OpeningGuard {
 public:
  explicit OpeningGuard(const OpenFile& file) : file_(file) {}
  OpeningGuard(const OpeningGuard&) = delete;
  OpeningGuard& operator=(const OpeningGuard&) = delete;
  ~OpeningGuard() {
    if (!completed_ && file_.Kind == FileKind::kDisk) FileServices().Close(file_.Handle);
  }
  void Complete() { completed_ = true; }

 private:
  const OpenFile& file_;
  bool completed_ = false;
};

// Opens `name` under `fileNumber` and answers true; for output, answers
// false instead when the name reaches the file that the input `apartFrom`
// holds. An input is read in blocks of `blockSize` bytes.
bool OpenFor(FileMode mode, int16_t fileNumber, std::string_view name,
             const OpenFile* apartFrom = nullptr, uint32_t blockSize = 0,
             OutputWrites writes = OutputWrites::kEachLine,
             OutputPlacement placement = OutputPlacement::kInPlace) {
  if (name.empty()) RaiseError(EmptyFileName);
  const std::string dosName = DosNameOf(name);
  if (FindOpenFile(fileNumber) != nullptr) RaiseError(FileAlreadyOpen);

  auto file = std::make_unique<OpenFile>();
  file->FileNumber = fileNumber;
  file->Mode = mode;
  file->Kind = KindOf(dosName);
  if (file->Kind == FileKind::kDisk) {
    DosFileServices& services = FileServices();
    std::optional<uint16_t> keptApart;
    if (apartFrom != nullptr) keptApart = apartFrom->Handle;
    const DosAnswer opened = mode == FileMode::kInput
                                 ? services.Open(dosName)
                                 : services.Create(dosName, keptApart, placement);
    if (opened.outcome == DosOutcome::kSameFile) return false;
    if (opened.Failed()) RaiseFailure(opened);
    file->Handle = static_cast<uint16_t>(opened.value);
  } else if (file->Kind != FileKind::kNull) {
    RaiseError(DeviceFailure);  // no keyboard, screen, printer or serial port here
  }

  OpeningGuard guard(*file);
  if (mode == FileMode::kInput) StartInput(*file, blockSize);
  if (writes == OutputWrites::kGathered && file->Kind == FileKind::kDisk) {
    file->Gathering =
        SpareGathering != nullptr ? std::move(SpareGathering) : std::make_unique<GatheredOutput>();
    if (const RunErrorNumber failure = file->Gathering->Start(FileServices(), file->Handle)) {
      RaiseError(failure);
    }
  }
  OpenFileTable.push_back(std::move(file));
  guard.Complete();
  return true;
}

// Hands `count` bytes to the operating system through `services`. Returns
// 0, the translated failure, or DiskFull when fewer bytes were stored.
uint16_t WriteBytes(DosFileServices& services, const OpenFile& file, const char* bytes,
                    uint32_t count) {
  const DosAnswer answer = services.Write(file.Handle, bytes, count);
  if (answer.Failed()) return RunErrorOf(answer);
  return answer.value < count ? DiskFull : 0;
}

}  // namespace

void OpenForInput(int16_t fileNumber, std::string_view name, InputBlocks blocks) {
  static_assert(kRecordBlockSize % 64 == 0 && kLargeBlockSize % 64 == 0);
  OpenFor(FileMode::kInput, fileNumber, name, nullptr,
          blocks == InputBlocks::kLarge ? kLargeBlockSize : kRecordBlockSize);
}

void OpenForOutput(int16_t fileNumber, std::string_view name, OutputWrites writes,
                   OutputPlacement placement) {
  OpenFor(FileMode::kOutput, fileNumber, name, nullptr, 0, writes, placement);
}

bool OpenForOutputApartFrom(int16_t fileNumber, std::string_view name, int16_t inputNumber,
                            OutputWrites writes, OutputPlacement placement) {
  const OpenFile* const input = FindOpenFile(inputNumber);
  const bool onDisk =
      input != nullptr && input->Mode == FileMode::kInput && input->Kind == FileKind::kDisk;
  return OpenFor(FileMode::kOutput, fileNumber, name, onDisk ? input : nullptr, 0, writes,
                 placement);
}

InputLine ReadLineView(int16_t fileNumber) {
  OpenFile& file = OpenFileIn(FileMode::kInput, fileNumber);
  InputLine line;
  if (const uint16_t failure = file.Reader->TakeLine(line)) {
    RaiseError(static_cast<RunErrorNumber>(failure));
  }
  file.LastContinued = line.continued;
  return line;
}

std::string ReadLine(int16_t fileNumber) { return std::string(ReadLineView(fileNumber).text); }

void ReadLine(int16_t fileNumber, std::string& line) { line.assign(ReadLineView(fileNumber).text); }

bool LineContinued(int16_t fileNumber) {
  return OpenFileIn(FileMode::kInput, fileNumber).LastContinued;
}

int16_t AtEndOfFile(int16_t fileNumber) {
  return OpenFileIn(FileMode::kInput, fileNumber).Reader->AtEnd() ? -1 : 0;
}

uint16_t WriteLineReturning(int16_t fileNumber, std::string_view text) {
  OpenFile* const file = FindOpenFile(fileNumber);
  if (file == nullptr || file->Mode != FileMode::kOutput) return WrongFileMode;
  if (file->Kind != FileKind::kDisk) return 0;  // the null device swallows every line
  if (file->Gathering != nullptr) return file->Gathering->AddLine(text);
  // A signal that ends the program waits for the line end, so that the
  // output never ends inside a line.
  const EndingSignalHold hold;
  DosFileServices& services = FileServices();
  if (!text.empty()) {
    if (const uint16_t failure =
            WriteBytes(services, *file, text.data(), static_cast<uint32_t>(text.size()))) {
      return failure;
    }
  }
  return WriteBytes(services, *file, "\r\n", 2);
}

void WriteLine(int16_t fileNumber, std::string_view text) {
  if (const uint16_t failure = WriteLineReturning(fileNumber, text)) {
    RaiseError(static_cast<RunErrorNumber>(failure));
  }
}

void FlushOutput(int16_t fileNumber) {
  OpenFile& file = OpenFileIn(FileMode::kOutput, fileNumber);
  if (file.Gathering == nullptr) return;
  if (const RunErrorNumber failure = file.Gathering->Flush()) RaiseError(failure);
}

void CommitOutput(int16_t fileNumber) {
  OpenFile& file = OpenFileIn(FileMode::kOutput, fileNumber);
  FlushOutput(fileNumber);
  DosAnswer committed = DosAnswer::Done(1);
  if (file.Kind == FileKind::kDisk) committed = FileServices().Commit(file.Handle);
  // The handle is gone: the file leaves the table before anything is raised.
  if (file.Gathering != nullptr) SpareGathering = std::move(file.Gathering);
  std::erase_if(OpenFileTable, [&](const auto& open) { return open.get() == &file; });
  if (committed.Failed()) RaiseFailure(committed);
  if (committed.value == 0) RaiseError(DiskFull);
}

void CloseAllFiles() {
  for (const auto& file : OpenFileTable) {
    if (file->Kind != FileKind::kDisk) continue;
    if (file->Gathering != nullptr) {
      (void)file->Gathering->Flush();  // a failure changes nothing now
      SpareGathering = std::move(file->Gathering);
    }
    FileServices().Close(file->Handle);  // answer ignored
  }
  OpenFileTable.clear();
}

}  // namespace isoconv
