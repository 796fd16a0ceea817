#include "base/dos_path.h"

namespace isoconv {

namespace {

constexpr size_t kDriveLength = 2;  // a letter and ':'
constexpr std::string_view kOutputExtension = ".bos";

char UpperAscii(char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
}

bool IsAsciiLetter(char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

struct DeviceName {
  std::string_view name;
  DosDevice device;
};

// A name that starts with one of these denotes the device, whatever follows.
constexpr DeviceName kDeviceNames[] = {
    {"KYBD:", DosDevice::kKeyboard}, {"SCRN:", DosDevice::kScreen},
    {"NULL:", DosDevice::kNull},     {"LPT1:", DosDevice::kPrinter1},
    {"LPT2:", DosDevice::kPrinter2}, {"LPT3:", DosDevice::kPrinter3},
    {"COM1:", DosDevice::kSerial1},  {"COM2:", DosDevice::kSerial2},
};

}  // namespace

std::string ExactOutputName(std::string_view name) {
  std::string exact(name);
  for (size_t at = DosDirectoryLength(name); at < exact.size(); ++at) {
    exact[at] = UpperAscii(exact[at]);
  }
  return exact;
}

DosDevice DeviceNamed(std::string_view name) {
  for (const DeviceName& device : kDeviceNames) {
    if (name.size() < device.name.size()) continue;
    bool same = true;
    for (size_t at = 0; at < device.name.size() && same; ++at) {
      same = UpperAscii(name[at]) == device.name[at];
    }
    if (same) return device.device;
  }
  return DosDevice::kNone;
}

bool StartsWithDrive(std::string_view name) {
  return name.size() >= kDriveLength && IsAsciiLetter(name[0]) && name[1] == ':';
}

size_t DosDirectoryLength(std::string_view name) {
  for (size_t length = name.size(); length > 0; --length) {
    if (IsDosSeparator(name[length - 1])) return length;
  }
  return StartsWithDrive(name) ? kDriveLength : 0;
}

std::string_view DosBaseName(std::string_view name) {
  const std::string_view file = name.substr(DosDirectoryLength(name));
  return file.substr(0, file.find('.'));
}

std::string DosOutputName(std::string_view name) {
  std::string output(name.substr(0, DosDirectoryLength(name)));
  output += DosBaseName(name);
  output += kOutputExtension;
  return output;
}

}  // namespace isoconv
