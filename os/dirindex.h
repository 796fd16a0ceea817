// The entries of directories, each directory read once: an index from every
// name upper-cased to the first entry in byte order that bears it. The name
// resolution of the file services consults the index its caller passes,
// instead of reading a directory again for every name looked up in it; a
// run that names thousands of files of one folder then reads the folder
// once.
#ifndef ISOCONV_OS_DIRINDEX_H_
#define ISOCONV_OS_DIRINDEX_H_

#include <string>
#include <string_view>
#include <unordered_map>

namespace isoconv {

class DirectoryIndex {
 public:
  // Finds the entry of `directory` (a path ending in '/', or empty for the
  // working directory) that equals `component` ignoring case, reading the
  // directory only the first time it is asked about. Answers 0 with `found`
  // and, when found, the entry's name in `entry`; a directory that may be
  // searched but not listed finds nothing. Answers the errno value when the
  // directory cannot be read (and keeps nothing of it).
  int Find(const std::string& directory, std::string_view component, std::string& entry,
           bool& found);

  // Notes that the entry `path` now exists (this program made it), for a
  // directory already read. A path without '/' lies in the working directory.
  void Note(std::string_view path);

  // How many directories were read so far: what the tests count to hold
  // the command line to one read of each directory.
  int DirectoriesRead() const { return directoriesRead_; }

 private:
  // Upper-cased name -> the first entry in byte order with that name.
  using Entries = std::unordered_map<std::string, std::string>;

  // Reads `directory` into `entries`; answers 0 or the errno value.
  int Read(const std::string& directory, Entries& entries);

  static void Add(Entries& entries, std::string_view entry);

  std::unordered_map<std::string, Entries> directories_;
  int directoriesRead_ = 0;
};

}  // namespace isoconv

#endif  // ISOCONV_OS_DIRINDEX_H_
