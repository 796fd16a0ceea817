#include "os/dosfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace isoconv {

namespace {

DosFileServices* CurrentFiles = nullptr;

// A request before the entry point installed services is a fault of the
// program, not of its input: it ends here rather than answering a DOS error
// that the trap would show as the operator's.
[[noreturn, gnu::cold]] void NoFileServices() {
  std::fputs("isoconv: no file services installed\n", stderr);
  std::abort();
}

}  // namespace

DosFileServices& FileServices() {
  if (CurrentFiles == nullptr) [[unlikely]] {
    NoFileServices();
  }
  return *CurrentFiles;
}

DosFileServices* SetFileServices(DosFileServices* services) {
  DosFileServices* const before = CurrentFiles;
  CurrentFiles = services;
  return before;
}

DosAnswer DosAnswerForErrno(int error, DosRequest request) {
  switch (error) {
    case ENOENT:
      return DosAnswer::DosError(request == DosRequest::kDirectory ? kDosPathNotFound
                                                                   : kDosFileNotFound);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DosAnswer::DosError(kDosPathNotFound);
    case EMFILE:
    case ENFILE:
      return DosAnswer::DosError(kDosTooManyOpenFiles);
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return DosAnswer::DosError(kDosAccessDenied);
    case ENOMEM:
      return DosAnswer::DosError(kDosInsufficientMemory);
    case EXDEV:
      return DosAnswer::DosError(kDosNotSameDevice);
    case EROFS:
      return DosAnswer::Critical(kCriticalWriteProtected);
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return DosAnswer::Critical(kCriticalDriveNotReady);
    case EIO:
      return DosAnswer::Critical(request == DosRequest::kWrite || request == DosRequest::kCreate
                                     ? kCriticalWriteFault
                                     : kCriticalReadFault);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      if (request == DosRequest::kWrite) return DosAnswer::Done(0);
      break;
    default:
      break;
  }
  return DosAnswer::DosError(kDosOtherError);
}

}  // namespace isoconv
