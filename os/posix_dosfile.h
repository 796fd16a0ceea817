// The real DOS file services: DOS names given to POSIX files. The entry
// point installs one instance for the whole run (SetFileServices); tests of
// the real file system make their own.
#ifndef ISOCONV_OS_POSIX_DOSFILE_H_
#define ISOCONV_OS_POSIX_DOSFILE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/dosfile.h"

namespace isoconv {

// The real services give DOS names to POSIX files. `\` and `/` separate
// directories; a name starting with a drive letter and ':' is DOS error 15,
// as there are no drives. Each component reaches the entry of exactly that
// name, or else the first entry in byte order that equals it ignoring case
// (in a directory that may not be listed, exact names only). A missing or
// non-directory directory component is DOS error 3, a missing file 2, and a
// directory where a file is expected 5. Open reads only regular files: any
// other kind (FIFO, socket, device) is DOS error 5, found before a byte is
// read and without waiting for a writer. Create empties and reuses the entry
// that matches, or makes the file under the name as received (mode 0666
// under the umask). It compares the file it has opened, not the name, with
// the one to keep apart from, so that no other process can put that file in
// the output's place between the two. It refuses an existing file without
// any write permission bit with DOS error 5, whoever runs the program; so it
// does a block device or a socket, and a regular file that another
// conversion holds (an exclusive flock, taken without waiting before the
// file is emptied and held until Close). A FIFO without a reader is the
// critical error "drive not ready" at once; devices such as /dev/null are
// neither locked nor emptied. Reads of a regular file are served from reads
// of 64 KiB ahead and answer exactly what reads of the size asked would
// answer. EINTR is retried, never answered.
class PosixDosFiles final : public DosFileServices {
 public:
  PosixDosFiles();
  // Closes every handle still open.
  ~PosixDosFiles() override;
  PosixDosFiles(const PosixDosFiles&) = delete;
  PosixDosFiles& operator=(const PosixDosFiles&) = delete;

  DosAnswer Open(std::string_view name) override;
  DosAnswer Create(std::string_view name, std::optional<uint16_t> apartFrom) override;
  DosAnswer MovePointer(uint16_t handle, int32_t offset, DosSeekOrigin origin) override;
  DosAnswer Read(uint16_t handle, unsigned char* buffer, uint16_t count) override;
  DosAnswer Write(uint16_t handle, const char* bytes, uint32_t count) override;
  DosAnswer Close(uint16_t handle) override;

 private:
  struct Channel;

  Channel* Find(uint16_t handle);
  // Takes `fd` as a DOS handle; `readsAhead` for a regular file opened to read.
  DosAnswer Adopt(int fd, bool readsAhead);
  static DosAnswer FillReadAhead(Channel& channel, size_t count);

  std::vector<Channel> channels_;
};

// For tests: the real services call `hook` with the path they are about to
// open, after they have resolved the name and just before they open it, so
// that a test can change the file system at that moment as another process
// might. An empty hook (the default) removes it.
void SetBeforeOpenHook(std::function<void(const std::string& path)> hook);

}  // namespace isoconv

#endif  // ISOCONV_OS_POSIX_DOSFILE_H_
