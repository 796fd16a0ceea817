#include "support/textfile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "support/dosfile.h"
#include "support/endsignal.h"
#include "support/runerror.h"

namespace isoconv {

namespace {

constexpr uint16_t kBlockSize = 128;
constexpr size_t kMaxLineLength = 255;
constexpr size_t kMaxNameLength = 255;
constexpr int kCR = 13;
constexpr int kLF = 10;
constexpr unsigned char kEndByte = 26;  // Ctrl-Z: the data ends here
constexpr int kNoByte = -1;             // TakeNextByte: the input has ended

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
  // Input only: bytes loaded into ReadBuffer by all loads together, the
  // file's length when it was opened, and the next byte to deliver
  // (kBlockSize when the block is used up).
  uint32_t BytesLoaded = 0;
  uint32_t SizeAtOpen = 0;
  uint16_t ReadIndex = kBlockSize;
  // Where the data of the block loaded last ends: at its first kEndByte, or
  // kBlockSize when it holds none. ReadIndex never passes it.
  uint16_t DataEnd = kBlockSize;
  // The block loaded last. A load that brings fewer than kBlockSize bytes
  // stores kEndByte right after them.
  unsigned char ReadBuffer[kBlockSize];
};

// The open files, earliest first, at most one for each number.
std::vector<std::unique_ptr<OpenFile>> OpenFileTable;

// The line under way in ReadLine.
char LineBuffer[kMaxLineLength];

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

constexpr RunErrorNumber kOther = UnexpectedSystemError;

// The run-time error for each DOS error code; a higher code counts as 0.
constexpr std::array<RunErrorNumber, 19> kDosErrorNumbers = {
    kOther,         // 0
    kOther,         // 1
    FileNotFound,   // 2 file not found
    PathNotFound,   // 3 path not found
    TooManyFiles,   // 4 too many open files
    AccessDenied,   // 5 access denied
    kOther,         // 6
    kOther,         // 7
    OutOfMemory,    // 8 insufficient memory
    kOther,         // 9
    kOther,         // 10
    kOther,         // 11
    kOther,         // 12
    kOther,         // 13
    kOther,         // 14
    FileNotFound,   // 15 invalid drive
    AccessDenied,   // 16 attempt to remove the current directory
    NotSameDevice,  // 17 not the same device
    FileNotFound,   // 18 no more files
};

// The run-time error for each critical-error condition code.
constexpr std::array<RunErrorNumber, 16> kCriticalErrorNumbers = {
    WriteProtected,  // 0 disk write-protected
    DeviceFailure,   // 1 unknown unit
    DriveNotReady,   // 2 drive not ready
    kOther,          // 3 unknown command
    DiskMediaError,  // 4 data error
    kOther,          // 5 bad request structure length
    DiskMediaError,  // 6 seek error
    DiskMediaError,  // 7 unknown media type
    DiskMediaError,  // 8 sector not found
    OutOfPaper,      // 9 printer out of paper
    DiskMediaError,  // 10 write fault
    DiskMediaError,  // 11 read fault
    DeviceFailure,   // 12 general failure
    kOther,          // 13
    kOther,          // 14
    kOther,          // 15
};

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

// Loads the next block of an input file. The null device has no bytes.
void LoadBlock(OpenFile& file) {
  uint32_t received = 0;
  if (file.Kind == FileKind::kDisk) {
    const DosAnswer answer = FileServices().Read(file.Handle, file.ReadBuffer, kBlockSize);
    if (answer.Failed()) RaiseFailure(answer);
    received = answer.value;
  }
  file.BytesLoaded += received;
  if (received < kBlockSize) file.ReadBuffer[received] = kEndByte;
  file.ReadIndex = 0;
  // Found once a block, so that each line looks only for its CR.
  const void* const end = std::memchr(file.ReadBuffer, kEndByte, kBlockSize);
  file.DataEnd =
      end == nullptr
          ? kBlockSize
          : static_cast<uint16_t>(static_cast<const unsigned char*>(end) - file.ReadBuffer);
}

// The next byte of an input file, or kNoByte when its input has ended. The
// end is final: the byte 26 that marks it is never passed.
inline int TakeNextByte(OpenFile& file) {
  if (file.ReadIndex == kBlockSize) LoadBlock(file);
  const unsigned char byte = file.ReadBuffer[file.ReadIndex];
  if (byte == kEndByte) return kNoByte;
  ++file.ReadIndex;
  return byte;
}

// Takes the bytes that come before the next CR or 26, at most `room` of
// them and none beyond the block loaded, into `line`, and answers how many.
// This is TakeNextByte repeated for as long as it delivers another byte, a
// block at a time.
inline size_t TakeOrdinaryBytes(OpenFile& file, char* line, size_t room) {
  if (file.ReadIndex == kBlockSize) LoadBlock(file);
  const unsigned char* const from = file.ReadBuffer + file.ReadIndex;
  size_t count = std::min<size_t>(room, file.DataEnd - file.ReadIndex);
  if (const void* const cr = std::memchr(from, kCR, count)) {
    count = static_cast<size_t>(static_cast<const unsigned char*>(cr) - from);
  }
  std::memcpy(line, from, count);
  file.ReadIndex = static_cast<uint16_t>(file.ReadIndex + count);
  return count;
}

// Gives back the byte taken last, for the next read.
inline void LeaveByte(OpenFile& file) { --file.ReadIndex; }

// After a line-ending CR: consumes the LFs that follow it.
void SkipLineFeeds(OpenFile& file) {
  int byte;
  do {
    byte = TakeNextByte(file);
  } while (byte == kLF);
  if (byte != kNoByte) LeaveByte(file);
}

// After a line cut at its 255th byte: a CR that comes next is the line end
// of the cut line and goes with its LFs, so that a line of exactly 255 bytes
// is one line; any other byte begins the next line.
void EndCutLine(OpenFile& file) {
  const int byte = TakeNextByte(file);
  if (byte == kCR) {
    SkipLineFeeds(file);
  } else if (byte != kNoByte) {
    LeaveByte(file);
  }
}

// Measures an input file and loads its first block.
void StartInput(OpenFile& file) {
  if (file.Kind == FileKind::kDisk) {
    DosFileServices& services = FileServices();
    const DosAnswer end = services.MovePointer(file.Handle, 0, DosSeekOrigin::kEnd);
    if (end.Failed()) RaiseFailure(end);
    file.SizeAtOpen = end.value;
    const DosAnswer start = services.MovePointer(file.Handle, 0, DosSeekOrigin::kStart);
    if (start.Failed()) RaiseFailure(start);
  }
  file.BytesLoaded = 0;
  LoadBlock(file);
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

void OpenFor(FileMode mode, int16_t fileNumber, std::string_view name) {
  if (name.empty()) RaiseError(EmptyFileName);
  const std::string dosName = DosNameOf(name);
  if (FindOpenFile(fileNumber) != nullptr) RaiseError(FileAlreadyOpen);

  auto file = std::make_unique<OpenFile>();
  file->FileNumber = fileNumber;
  file->Mode = mode;
  file->Kind = KindOf(dosName);
  if (file->Kind == FileKind::kDisk) {
    DosFileServices& services = FileServices();
    const DosAnswer opened =
        mode == FileMode::kInput ? services.Open(dosName) : services.Create(dosName);
    if (opened.Failed()) RaiseFailure(opened);
    file->Handle = static_cast<uint16_t>(opened.value);
  } else if (file->Kind != FileKind::kNull) {
    RaiseError(DeviceFailure);  // no keyboard, screen, printer or serial port here
  }

  OpeningGuard guard(*file);
  if (mode == FileMode::kInput) StartInput(*file);
  OpenFileTable.push_back(std::move(file));
  guard.Complete();
}

// Hands `count` bytes to the operating system. Raises the translated
// failure, or DiskFull when fewer bytes were stored.
void WriteBytes(const OpenFile& file, const char* bytes, uint32_t count) {
  const DosAnswer answer = FileServices().Write(file.Handle, bytes, count);
  if (answer.Failed()) RaiseFailure(answer);
  if (answer.value < count) RaiseError(DiskFull);
}

// Reads the next line into LineBuffer and answers its length.
size_t ReadIntoLineBuffer(int16_t fileNumber) {
  OpenFile& file = OpenFileIn(FileMode::kInput, fileNumber);
  size_t length = 0;
  for (;;) {
    length += TakeOrdinaryBytes(file, LineBuffer + length, kMaxLineLength - length);
    if (length == kMaxLineLength) {
      EndCutLine(file);
      break;
    }
    if (file.ReadIndex == kBlockSize) continue;  // the line goes on in the next block
    // The next byte is a CR or the end of the input.
    if (TakeNextByte(file) == kNoByte) {
      if (length == 0) RaiseError(ReadPastEnd);
      break;
    }
    // A CR ends the line, unless it follows an LF: then both are bytes of it.
    if (length == 0 || LineBuffer[length - 1] != kLF) {
      SkipLineFeeds(file);
      break;
    }
    LineBuffer[length++] = kCR;  // it may fill the line: then it is cut above
  }
  return length;
}

}  // namespace

RunErrorNumber RunErrorOf(const DosAnswer& answer) {
  // The critical-error handler keeps only the low four bits of its code.
  if (answer.outcome == DosOutcome::kCriticalError)
    return kCriticalErrorNumbers[answer.code & 0x0F];
  return kDosErrorNumbers[answer.code < kDosErrorNumbers.size() ? answer.code : 0];
}

void OpenForInput(int16_t fileNumber, std::string_view name) {
  OpenFor(FileMode::kInput, fileNumber, name);
}

void OpenForOutput(int16_t fileNumber, std::string_view name) {
  OpenFor(FileMode::kOutput, fileNumber, name);
}

std::string ReadLine(int16_t fileNumber) {
  const size_t length = ReadIntoLineBuffer(fileNumber);
  return std::string(LineBuffer, length);
}

void ReadLine(int16_t fileNumber, std::string& line) {
  const size_t length = ReadIntoLineBuffer(fileNumber);
  line.assign(LineBuffer, length);
}

int16_t AtEndOfFile(int16_t fileNumber) {
  const OpenFile& file = OpenFileIn(FileMode::kInput, fileNumber);
  const bool ended = file.ReadIndex < kBlockSize ? file.ReadBuffer[file.ReadIndex] == kEndByte
                                                 : file.BytesLoaded >= file.SizeAtOpen;
  return ended ? -1 : 0;
}

void WriteLine(int16_t fileNumber, std::string_view text) {
  const OpenFile& file = OpenFileIn(FileMode::kOutput, fileNumber);
  if (file.Kind != FileKind::kDisk) return;  // the null device swallows every line
  // A signal that ends the program waits for the line end, so that the
  // output never ends inside a line.
  const EndingSignalHold hold;
  if (!text.empty()) WriteBytes(file, text.data(), static_cast<uint32_t>(text.size()));
  WriteBytes(file, "\r\n", 2);
}

void CloseAllFiles() {
  for (const auto& file : OpenFileTable) {
    if (file->Kind == FileKind::kDisk) FileServices().Close(file->Handle);  // answer ignored
  }
  OpenFileTable.clear();
}

bool IsSameFile(std::string_view name, int16_t fileNumber) {
  const OpenFile* const file = FindOpenFile(fileNumber);
  if (file == nullptr || file->Mode != FileMode::kInput || file->Kind != FileKind::kDisk ||
      name.empty()) {
    return false;
  }
  const std::string dosName = DosNameOf(name);
  if (KindOf(dosName) != FileKind::kDisk) return false;
  return FileServices().IsSameFile(dosName, file->Handle);
}

}  // namespace isoconv
