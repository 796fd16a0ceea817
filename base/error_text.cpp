#include "base/error_text.h"

#include "base/run_error.h"

namespace isoconv {

std::string_view ErrorText(uint16_t number) {
  switch (number) {
    case BadArgument:
      return "bad argument";
    case Overflow:  // the only arithmetic of a conversion is the program number's
      return "program number out of range";
    case OutOfMemory:
    case OutOfStringSpace:
      return "out of memory";
    case DivisionByZero:
      return "division by zero";
    case StringTooLong:
      return "string too long";
    case OutOfPaper:
      return "printer out of paper";
    case UnexpectedSystemError:
      return "unexpected system error";
    case FileNotFound:
      return "file not found";
    case WrongFileMode:
      return "bad file mode";
    case FileAlreadyOpen:
      return "file already open";
    case DeviceFailure:
      return "device failure";
    case DiskFull:
      return "disk full";
    case ReadPastEnd:
      return "read past the end of the file";
    case EmptyFileName:
      return "empty file name";
    case TooManyFiles:
      return "too many open files";
    case WriteProtected:
      return "disk write-protected";
    case DriveNotReady:
      return "drive not ready";
    case DiskMediaError:
      return "disk read or write fault";
    case NotSameDevice:
      return "not the same device";
    case AccessDenied:
      return "access denied";
    case PathNotFound:
      return "path not found";
  }
  return "unknown error";
}

}  // namespace isoconv
