#include "support/textfile.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "support/dosfile.h"
#include "support/endsignal.h"
#include "support/runerror.h"

namespace isoconv {

namespace {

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
  // Input only: the size of its blocks, bytes loaded into ReadBuffer by all
  // loads together, the file's length when it was opened, and the next byte
  // to deliver (BlockSize when the block is used up).
  uint32_t BlockSize = 0;
  uint32_t BytesLoaded = 0;
  uint32_t SizeAtOpen = 0;
  uint32_t ReadIndex = 0;
  // The block loaded last. A load that brings fewer than BlockSize bytes
  // stores kEndByte right after them.
  std::unique_ptr<unsigned char[]> ReadBuffer;
  // The bytes of that block that stop a run of line bytes: bit i % 64 of
  // Stops[i / 64] is set when byte i is a CR, an LF or kEndByte. Words past
  // the one that holds the end marker are left from earlier blocks.
  std::unique_ptr<uint64_t[]> Stops;
  // A gathered output only: its block, and the bytes gathered in it.
  std::unique_ptr<char[]> Gathering;
  uint32_t Gathered = 0;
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

constexpr size_t kStopWordBytes = 64;

// Fills in file.Stops for the first `count` bytes of the block just loaded,
// 16 bytes a step, a word of Stops at a time. Found once a block, so that
// each line finds its end with a look or two at the bits.
void MarkStops(OpenFile& file, size_t count) {
  const __m128i cr = _mm_set1_epi8(kCR);
  const __m128i lf = _mm_set1_epi8(kLF);
  const __m128i end = _mm_set1_epi8(static_cast<char>(kEndByte));
  const size_t words = (count + kStopWordBytes - 1) / kStopWordBytes;
  for (size_t word = 0; word < words; ++word) {
    uint64_t stops = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(
          file.ReadBuffer.get() + word * kStopWordBytes + part * 16));
      const __m128i hits =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)),
                       _mm_cmpeq_epi8(bytes, end));
      stops |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(hits))) << (part * 16);
    }
    file.Stops[word] = stops;
  }
}

// The position of the first stopping byte at or after ReadIndex and below
// `limit` (at most BlockSize), or `limit` when there is none. Never looks
// past the end marker, which is a stopping byte. The 64 bytes from
// ReadIndex on are looked at in one step, without a branch on where the
// word of Stops ends; they hold the end of most lines.
inline size_t NextStop(const OpenFile& file, size_t limit) {
  const size_t at = file.ReadIndex;
  size_t word = at / kStopWordBytes;
  const unsigned shift = at % kStopWordBytes;
  // The next word may be left from an earlier block: then the marker stands
  // in this word, at or after ReadIndex, and is found first. Past the last
  // word of the block is a word of 0.
  const uint64_t ahead =
      (file.Stops[word] >> shift) | ((file.Stops[word + 1] << 1) << (kStopWordBytes - 1 - shift));
  if (ahead != 0) [[likely]] {
    return std::min(limit, at + static_cast<size_t>(std::countr_zero(ahead)));
  }
  // Then word by word: the next word's bits before ReadIndex + 64 were
  // looked at and are 0.
  const size_t lastWord = (limit - 1) / kStopWordBytes;
  if (++word > lastWord) return limit;
  uint64_t stops = file.Stops[word];
  while (stops == 0) {
    if (word == lastWord) return limit;
    stops = file.Stops[++word];
  }
  return std::min(limit, word * kStopWordBytes + static_cast<size_t>(std::countr_zero(stops)));
}

// Loads the next block of an input file. The null device has no bytes.
void LoadBlock(OpenFile& file) {
  uint32_t received = 0;
  if (file.Kind == FileKind::kDisk) {
    const DosAnswer answer = FileServices().Read(file.Handle, file.ReadBuffer.get(),
                                                 static_cast<uint16_t>(file.BlockSize));
    if (answer.Failed()) RaiseFailure(answer);
    received = answer.value;
  }
  file.BytesLoaded += received;
  size_t marked = received;
  if (received < file.BlockSize) {
    file.ReadBuffer[received] = kEndByte;
    // The rest of the marker's word is cleared, so that no byte looked at
    // is left undefined.
    marked = received + 1;
    const size_t wordEnd = std::min<size_t>(
        file.BlockSize, (marked + kStopWordBytes - 1) / kStopWordBytes * kStopWordBytes);
    std::memset(file.ReadBuffer.get() + marked, 0, wordEnd - marked);
  }
  file.ReadIndex = 0;
  MarkStops(file, marked);
}

// The next byte of an input file, or kNoByte when its input has ended. The
// end is final: the byte 26 that marks it is never passed.
inline int TakeNextByte(OpenFile& file) {
  if (file.ReadIndex == file.BlockSize) LoadBlock(file);
  const unsigned char byte = file.ReadBuffer[file.ReadIndex];
  if (byte == kEndByte) return kNoByte;
  ++file.ReadIndex;
  return byte;
}

// Takes the bytes that come before the next CR, LF or 26, at most `room` of
// them and none beyond the block loaded, into `line`, and answers how many.
// This is TakeNextByte repeated for as long as it delivers a byte of the
// line, a block at a time.
inline size_t TakeOrdinaryBytes(OpenFile& file, char* line, size_t room) {
  if (file.ReadIndex == file.BlockSize) LoadBlock(file);
  const size_t count =
      NextStop(file, std::min<size_t>(file.BlockSize, file.ReadIndex + room)) - file.ReadIndex;
  std::memcpy(line, file.ReadBuffer.get() + file.ReadIndex, count);
  file.ReadIndex += static_cast<uint32_t>(count);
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

// Takes the line end that comes next, if any: a CR with the LFs after it, or
// one LF. Answers false, taking nothing, when the next byte is no line end
// or the input has ended.
bool TakeLineEnd(OpenFile& file) {
  const int byte = TakeNextByte(file);
  if (byte == kCR) {
    SkipLineFeeds(file);
    return true;
  }
  if (byte == kLF) {
    // The next block is loaded now, as a CR's look for more LFs would load
    // it, so that AtEndOfFile sees a 26 that begins it.
    if (file.ReadIndex == file.BlockSize) LoadBlock(file);
    return true;
  }
  if (byte != kNoByte) LeaveByte(file);
  return false;
}

// Gives an input file its block of `blockSize` bytes (a multiple of
// kStopWordBytes), measures the file and loads its first block.
void StartInput(OpenFile& file, uint32_t blockSize) {
  file.BlockSize = blockSize;
  file.ReadBuffer = std::make_unique_for_overwrite<unsigned char[]>(blockSize);
  // One word more than the block needs, always 0, for NextStop.
  file.Stops = std::make_unique<uint64_t[]>(blockSize / kStopWordBytes + 1);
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

// Opens `name` under `fileNumber` and answers true; for output, answers
// false instead when the name reaches the file that the input `apartFrom`
// holds. An input is read in blocks of `blockSize` bytes.
bool OpenFor(FileMode mode, int16_t fileNumber, std::string_view name,
             const OpenFile* apartFrom = nullptr, uint32_t blockSize = 0,
             OutputWrites writes = OutputWrites::kEachLine) {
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
    const DosAnswer opened =
        mode == FileMode::kInput ? services.Open(dosName) : services.Create(dosName, keptApart);
    if (opened.outcome == DosOutcome::kSameFile) return false;
    if (opened.Failed()) RaiseFailure(opened);
    file->Handle = static_cast<uint16_t>(opened.value);
  } else if (file->Kind != FileKind::kNull) {
    RaiseError(DeviceFailure);  // no keyboard, screen, printer or serial port here
  }

  OpeningGuard guard(*file);
  if (mode == FileMode::kInput) StartInput(*file, blockSize);
  if (writes == OutputWrites::kGathered && file->Kind == FileKind::kDisk) {
    file->Gathering = std::make_unique_for_overwrite<char[]>(kGatheredBlockSize);
  }
  OpenFileTable.push_back(std::move(file));
  guard.Complete();
  return true;
}

// Hands `count` bytes to the operating system through `services`. Raises
// the translated failure, or DiskFull when fewer bytes were stored.
void WriteBytes(DosFileServices& services, const OpenFile& file, const char* bytes,
                uint32_t count) {
  const DosAnswer answer = services.Write(file.Handle, bytes, count);
  if (answer.Failed()) RaiseFailure(answer);
  if (answer.value < count) RaiseError(DiskFull);
}

// Hands the bytes gathered for `file` to the services; they are gone from
// the block whatever the answer.
void HandOverGathered(DosFileServices& services, OpenFile& file) {
  const uint32_t count = file.Gathered;
  file.Gathered = 0;
  if (count > 0) WriteBytes(services, file, file.Gathering.get(), count);
}

// Adds `bytes` to the block of a gathered output, handing each block over
// as it fills.
void Gather(OpenFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t count = std::min<size_t>(bytes.size(), kGatheredBlockSize - file.Gathered);
    std::memcpy(file.Gathering.get() + file.Gathered, bytes.data(), count);
    file.Gathered += static_cast<uint32_t>(count);
    bytes.remove_prefix(count);
    if (file.Gathered == kGatheredBlockSize) HandOverGathered(FileServices(), file);
  }
}

// A line for a gathered output: with room in the block, its text and CR LF
// go there at once.
inline void GatherLine(OpenFile& file, std::string_view text) {
  if (text.size() + 2 <= kGatheredBlockSize - file.Gathered) [[likely]] {
    char* const at = file.Gathering.get() + file.Gathered;
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = kCR;
    at[text.size() + 1] = kLF;
    file.Gathered += static_cast<uint32_t>(text.size() + 2);
    return;
  }
  Gather(file, text);
  Gather(file, "\r\n");
}

// Takes the next line as ReadIntoLineBuffer does when it and its line end
// lie in the block loaded, with no load needed to finish either, and
// answers true with `line` viewing it in the block. Otherwise answers false
// and takes nothing.
inline bool TakeLineInBlock(OpenFile& file, std::string_view& line) {
  const size_t start = file.ReadIndex;
  const size_t blockSize = file.BlockSize;
  if (start == blockSize) return false;
  const unsigned char* const bytes = file.ReadBuffer.get();
  // One byte more than the longest line, to tell a line end right after
  // its 255th byte from a line that is cut there.
  const size_t stop = NextStop(file, std::min(blockSize, start + kMaxLineLength + 1));
  const size_t length = stop - start;
  if (length > kMaxLineLength) {
    // Cut at 255 bytes; the byte after them, no line end, begins the next line.
    file.ReadIndex = static_cast<uint32_t>(start + kMaxLineLength);
    line = std::string_view(reinterpret_cast<const char*>(bytes) + start, kMaxLineLength);
    return true;
  }
  if (stop == blockSize) return false;  // the line may go on in the next block
  size_t next = stop;
  if (bytes[stop] == kEndByte) {
    if (length == 0) return false;  // nothing left: ReadPastEnd
  } else {
    ++next;
    if (bytes[stop] == kCR) {
      while (next < blockSize && bytes[next] == kLF) ++next;
    }
    // A line end that reaches the end of the block loads the next block.
    if (next == blockSize) return false;
  }
  file.ReadIndex = static_cast<uint32_t>(next);
  line = std::string_view(reinterpret_cast<const char*>(bytes) + start, length);
  return true;
}

// Reads the next line into LineBuffer and answers its length. Kept out of
// TakeLine, whose usual way is TakeLineInBlock.
[[gnu::noinline]] size_t ReadIntoLineBuffer(OpenFile& file) {
  size_t length = 0;
  for (;;) {
    length += TakeOrdinaryBytes(file, LineBuffer + length, kMaxLineLength - length);
    if (length == kMaxLineLength) {
      // A line end right after the 255th byte is the cut line's own, so that
      // a line of exactly 255 bytes is one line; any other byte begins the
      // next line.
      TakeLineEnd(file);
      break;
    }
    if (file.ReadIndex == file.BlockSize) continue;  // the line goes on in the next block
    // The next byte is a CR, an LF or the end of the input.
    if (!TakeLineEnd(file) && length == 0) RaiseError(ReadPastEnd);
    break;
  }
  return length;
}

// The next line of the input file `fileNumber`, in its block or in LineBuffer.
std::string_view TakeLine(int16_t fileNumber) {
  OpenFile& file = OpenFileIn(FileMode::kInput, fileNumber);
  std::string_view line;
  if (TakeLineInBlock(file, line)) return line;
  return std::string_view(LineBuffer, ReadIntoLineBuffer(file));
}

}  // namespace

RunErrorNumber RunErrorOf(const DosAnswer& answer) {
  // The critical-error handler keeps only the low four bits of its code.
  if (answer.outcome == DosOutcome::kCriticalError)
    return kCriticalErrorNumbers[answer.code & 0x0F];
  return kDosErrorNumbers[answer.code < kDosErrorNumbers.size() ? answer.code : 0];
}

void OpenForInput(int16_t fileNumber, std::string_view name, InputBlocks blocks) {
  static_assert(kRecordBlockSize % kStopWordBytes == 0 && kLargeBlockSize % kStopWordBytes == 0);
  OpenFor(FileMode::kInput, fileNumber, name, nullptr,
          blocks == InputBlocks::kLarge ? kLargeBlockSize : kRecordBlockSize);
}

void OpenForOutput(int16_t fileNumber, std::string_view name, OutputWrites writes) {
  OpenFor(FileMode::kOutput, fileNumber, name, nullptr, 0, writes);
}

bool OpenForOutputApartFrom(int16_t fileNumber, std::string_view name, int16_t inputNumber,
                            OutputWrites writes) {
  const OpenFile* const input = FindOpenFile(inputNumber);
  const bool onDisk =
      input != nullptr && input->Mode == FileMode::kInput && input->Kind == FileKind::kDisk;
  return OpenFor(FileMode::kOutput, fileNumber, name, onDisk ? input : nullptr, 0, writes);
}

std::string ReadLine(int16_t fileNumber) { return std::string(TakeLine(fileNumber)); }

void ReadLine(int16_t fileNumber, std::string& line) { line.assign(TakeLine(fileNumber)); }

std::string_view ReadLineView(int16_t fileNumber) { return TakeLine(fileNumber); }

int16_t AtEndOfFile(int16_t fileNumber) {
  const OpenFile& file = OpenFileIn(FileMode::kInput, fileNumber);
  const bool ended = file.ReadIndex < file.BlockSize ? file.ReadBuffer[file.ReadIndex] == kEndByte
                                                     : file.BytesLoaded >= file.SizeAtOpen;
  return ended ? -1 : 0;
}

void WriteLine(int16_t fileNumber, std::string_view text) {
  OpenFile& file = OpenFileIn(FileMode::kOutput, fileNumber);
  if (file.Kind != FileKind::kDisk) return;  // the null device swallows every line
  if (file.Gathering != nullptr) return GatherLine(file, text);
  // A signal that ends the program waits for the line end, so that the
  // output never ends inside a line.
  const EndingSignalHold hold;
  DosFileServices& services = FileServices();
  if (!text.empty()) WriteBytes(services, file, text.data(), static_cast<uint32_t>(text.size()));
  WriteBytes(services, file, "\r\n", 2);
}

void FlushOutput(int16_t fileNumber) {
  OpenFile& file = OpenFileIn(FileMode::kOutput, fileNumber);
  if (file.Gathering != nullptr) HandOverGathered(FileServices(), file);
}

void CloseAllFiles() {
  for (const auto& file : OpenFileTable) {
    if (file->Kind != FileKind::kDisk) continue;
    DosFileServices& services = FileServices();
    if (file->Gathered > 0) {
      services.Write(file->Handle, file->Gathering.get(), file->Gathered);  // answer ignored
    }
    services.Close(file->Handle);  // answer ignored
  }
  OpenFileTable.clear();
}

}  // namespace isoconv
