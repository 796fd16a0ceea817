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

// The longest name the file system receives; the rest of a longer one is
// cut away.
inline constexpr size_t kMaxDosNameLength = 255;

// The name the file system receives for `name`: its first 255 bytes with a
// to z turned into A to Z, every other byte as it is.
std::string DosNameOf(std::string_view name);

// The DOS devices, which a name denotes by its first five bytes whatever
// follows them ("NULL:", "LPT1:FILE"); kNone for a file's name.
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

// The device that the DOS name `dosName` (as DosNameOf gives it) denotes.
DosDevice DeviceNamed(std::string_view dosName);

// The base of the output's name for the input `name`: its file part up to,
// not including, the first "."; all of it when it holds no ".".
std::string_view DosBaseName(std::string_view name);

// The output's name for the input `name`: its directory part as given, then
// DosBaseName, then ".bos".
std::string DosOutputName(std::string_view name);

}  // namespace isoconv

#endif  // ISOCONV_BASE_DOS_PATH_H_
