#include "os/dos_resolve.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "base/dos_path.h"
#include "os/dirindex.h"
#include "os/dosfile.h"

namespace isoconv {

namespace {

// The directories read so far, when a caller keeps them (SetDirectoryIndex).
DirectoryIndex* Index = nullptr;

DosAnswer AnswerForErrno(DosRequest request) { return DosAnswerForErrno(errno, request); }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// Finds the entry of `directory` (a path ending in '/', or empty for the
// working directory) that `component` names: the entry of exactly that name
// when there is one, otherwise the first entry in byte order that equals it
// ignoring case. Answers Done(1) with the entry's name in `entry`, Done(0)
// when no entry matches, or the failure met on the way.
DosAnswer FindEntry(const std::string& directory, std::string_view component, DosRequest request,
                    std::string& entry) {
  std::string candidate = directory;
  candidate += component;
  struct stat status;
  if (::lstat(candidate.c_str(), &status) == 0) {
    entry = component;
    return DosAnswer::Done(1);
  }
  if (errno != ENOENT) return AnswerForErrno(request);

  if (Index != nullptr) {
    bool found = false;
    const int error = Index->Find(directory, component, entry, found);
    if (error != 0) return DosAnswerForErrno(error, DosRequest::kRead);
    return DosAnswer::Done(found ? 1 : 0);
  }
  DIR* const scan = ::opendir(directory.empty() ? "." : directory.c_str());
  if (scan == nullptr) {
    // A directory that may be searched but not listed: only exact names reach into it.
    return errno == EACCES ? DosAnswer::Done(0) : AnswerForErrno(DosRequest::kRead);
  }
  bool found = false;
  int scanError;
  for (;;) {
    errno = 0;
    const dirent* const item = ::readdir(scan);
    if (item == nullptr) {
      scanError = errno;
      break;
    }
    const std::string_view itemName = item->d_name;
    // std::string compares its bytes as unsigned char: byte order.
    if (EqualIgnoringCase(itemName, component) && (!found || itemName < entry)) {
      entry = itemName;
      found = true;
    }
  }
  ::closedir(scan);
  if (scanError != 0) return DosAnswerForErrno(scanError, DosRequest::kRead);
  return DosAnswer::Done(found ? 1 : 0);
}

}  // namespace

DosResolution ResolveDosName(std::string_view name, DosRequest request, std::string_view base) {
  DosResolution result;
  if (StartsWithDrive(name)) {
    // A drive letter: there are no drives here.
    result.failure = DosAnswer::DosError(kDosInvalidDrive);
    return result;
  }
  std::string& path = result.path;
  path = !name.empty() && IsDosSeparator(name[0]) ? std::string_view("/") : base;

  size_t at = 0;
  while (at < name.size()) {
    while (at < name.size() && IsDosSeparator(name[at])) ++at;
    if (at == name.size()) break;
    size_t end = at;
    while (end < name.size() && !IsDosSeparator(name[end])) ++end;
    const std::string_view component = name.substr(at, end - at);
    at = end;
    const bool last = end == name.size();

    std::string entry;
    const DosAnswer lookup =
        FindEntry(path, component, last ? request : DosRequest::kDirectory, entry);
    if (lookup.Failed()) {
      result.failure = lookup;
      return result;
    }
    if (last) {
      result.found = lookup.value == 1;
      path += result.found ? std::string_view(entry) : component;
      return result;
    }
    if (lookup.value == 0) {
      result.failure = DosAnswer::DosError(kDosPathNotFound);
      return result;
    }
    path += entry;
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
      result.failure = AnswerForErrno(DosRequest::kDirectory);
      return result;
    }
    if (!S_ISDIR(status.st_mode)) {
      result.failure = DosAnswer::DosError(kDosPathNotFound);
      return result;
    }
    path += '/';
  }
  // The name ends with a separator, or is nothing but separators: it names a
  // directory where a file is expected.
  result.failure = DosAnswer::DosError(kDosAccessDenied);
  return result;
}

void SetDirectoryIndex(DirectoryIndex* index) { Index = index; }

}  // namespace isoconv
