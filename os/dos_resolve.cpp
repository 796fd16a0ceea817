#include "os/dos_resolve.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "base/dos_path.h"
#include "os/dirindex.h"
#include "os/dosfile.h"
#include "os/fdio.h"

namespace isoconv {

namespace {

DosAnswer AnswerForErrno(DosRequest request) { return DosAnswerForErrno(errno, request); }

// Finds the entry of `directory` (a path ending in '/', or empty for the
// working directory) that `component` names: the entry of exactly that name
// when there is one, otherwise the first entry in byte order that equals it
// ignoring case, through `index` when there is one. Answers Done(1) with
// the entry's name in `entry`, Done(0) when no entry matches, or the failure
// met on the way.
DosAnswer FindEntry(const std::string& directory, std::string_view component, DosRequest request,
                    DirectoryIndex* index, std::string& entry) {
  std::string candidate = directory;
  candidate += component;
  struct stat status;
  if (Retried([&] { return ::lstat(candidate.c_str(), &status); }) == 0) {
    entry = component;
    return DosAnswer::Done(1);
  }
  if (errno != ENOENT) return AnswerForErrno(request);

  // Without an index of its owner's the directory is read for this name alone.
  DirectoryIndex once;
  bool found = false;
  const int error = (index != nullptr ? *index : once).Find(directory, component, entry, found);
  if (error != 0) return DosAnswerForErrno(error, DosRequest::kRead);
  return DosAnswer::Done(found ? 1 : 0);
}

}  // namespace

DosResolution ResolveDosName(std::string_view name, DosRequest request, std::string_view base,
                             DirectoryIndex* index) {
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
        FindEntry(path, component, last ? request : DosRequest::kDirectory, index, entry);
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
    if (Retried([&] { return ::stat(path.c_str(), &status); }) != 0) {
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

}  // namespace isoconv
