// DOS file names as text: the bytes that separate their directories, the
// drive letter that may begin them, and where their directory part ends.
// Nothing here looks at a file system.
#ifndef ISOCONV_BASE_DOS_PATH_H_
#define ISOCONV_BASE_DOS_PATH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace isoconv {

// Whether `byte` separates the directories of a DOS name: '\' or '/'.
constexpr bool IsDosSeparator(char byte) { return byte == '\\' || byte == '/'; }

// Whether `name` begins with a drive: an ASCII letter, then ':'.
bool StartsWithDrive(std::string_view name);

// The length of the directory part of `name`: up to and including its last
// separator; without a separator, the drive ("C:") when it begins with one;
// otherwise 0. The file part is what follows it.
size_t DosDirectoryLength(std::string_view name);

// The exact form of the output name `name`, as DOS made new files: its
// directory part as given, its file part with a to z turned into A to Z
// ("progs/ROUGH1.BOS" for "progs/ROUGH1.bos"). Names are never cut.
std::string ExactOutputName(std::string_view name);

// The DOS devices, which a name denotes by its first five bytes whatever
// follows them and in either case ("NULL:", "lpt1:FILE"); kNone for a
// file's name.
enum class DosDevice : uint8_t {
  kNone,
  kKeyboard,
  kScreen,
  kNull,
  kPrinter1,
  kPrinter2,
  kPrinter3,
  kSerial1,
  kSerial2,
};

// The device that the DOS name `name` denotes.
DosDevice DeviceNamed(std::string_view name);

// The base of the output's name for the input `name`: its file part up to,
// not including, the first "."; all of it when it holds no ".".
std::string_view DosBaseName(std::string_view name);

// The output's name for the input `name`: its directory part as given, then
// DosBaseName, then ".bos".
std::string DosOutputName(std::string_view name);

}  // namespace isoconv

#endif  // ISOCONV_BASE_DOS_PATH_H_
