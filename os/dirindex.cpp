#include "os/dirindex.h"

#include <dirent.h>

#include <cerrno>
#include <utility>

namespace isoconv {

namespace {

std::string UpperAscii(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

int DirectoryIndex::Find(const std::string& directory, std::string_view component,
                         std::string& entry, bool& found) {
  auto known = directories_.find(directory);
  if (known == directories_.end()) {
    Entries entries;
    const int error = Read(directory, entries);
    if (error != 0) return error;
    known = directories_.emplace(directory, std::move(entries)).first;
  }
  const auto match = known->second.find(UpperAscii(component));
  found = match != known->second.end();
  if (found) entry = match->second;
  return 0;
}

void DirectoryIndex::Note(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string directory(slash == std::string_view::npos ? "" : path.substr(0, slash + 1));
  const auto known = directories_.find(directory);
  if (known == directories_.end()) return;  // read afresh when first asked about
  Add(known->second, path.substr(directory.size()));
}

int DirectoryIndex::Read(const std::string& directory, Entries& entries) {
  DIR* scan;
  do {
    scan = ::opendir(directory.empty() ? "." : directory.c_str());
  } while (scan == nullptr && errno == EINTR);
  if (scan == nullptr) {
    // A directory that may be searched but not listed: only exact names reach into it.
    return errno == EACCES ? 0 : errno;
  }
  ++directoriesRead_;
  int error;
  for (;;) {
    errno = 0;
    const dirent* const item = ::readdir(scan);
    if (item == nullptr) {
      error = errno;
      break;
    }
    Add(entries, item->d_name);
  }
  ::closedir(scan);
  return error;
}

void DirectoryIndex::Add(Entries& entries, std::string_view entry) {
  auto [at, added] = entries.try_emplace(UpperAscii(entry), entry);
  // std::string compares its bytes as unsigned char: byte order.
  if (!added && std::string_view(entry) < std::string_view(at->second)) at->second = entry;
}

}  // namespace isoconv
