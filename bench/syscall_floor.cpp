// syscall_floor NAME: the least program that makes the system calls a
// conversion of the part program NAME in the dialogue must make. It reads
// the file through twice in reads of 64 KiB, as the dialogue's counting and
// conversion passes do, and writes NAME's lines, each with CR LF, in blocks
// of 128 KiB into a temporary file that it then renames to NAME.FLOOR, as
// the dialogue writes its output; it leaves out lines of 0 or 1 byte as the
// converter does and adds one line before and one after, as the
// converter's header and end-of-text lines do. It converts nothing: the
// time it takes is the time those calls take.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kReadSize = 64 * 1024;
constexpr size_t kWriteSize = 128 * 1024;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "syscall_floor: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

void Write(int fd, const char* bytes, size_t count) {
  if (write(fd, bytes, count) != static_cast<ssize_t>(count)) Fail("write");
}

// The lines gathered for the next write.
std::string Gathered;

void WriteLine(int fd, const char* text, size_t length) {
  Gathered.append(text, length);
  Gathered.append("\r\n", 2);
  if (Gathered.size() >= kWriteSize) {
    Write(fd, Gathered.data(), kWriteSize);
    Gathered.erase(0, kWriteSize);
  }
}

int OpenInput(const char* name) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("open");
  return fd;
}

size_t Read(int fd, char* buffer) {
  const ssize_t n = read(fd, buffer, kReadSize);
  if (n < 0) Fail("read");
  return static_cast<size_t>(n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s NAME\n", argv[0]);
    return 2;
  }
  static char buffer[kReadSize];

  // The counting pass: the bytes go by unread.
  int in = OpenInput(argv[1]);
  while (Read(in, buffer) > 0) {
  }
  close(in);

  // The conversion pass: line by line, a line that spans two reads kept
  // in `carry` until its end arrives.
  in = OpenInput(argv[1]);
  const std::string outName = std::string(argv[1]) + ".FLOOR";
  std::string temporary = ".floor-XXXXXX";
  const int out = mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) Fail("create");
  Gathered.reserve(2 * kWriteSize);
  WriteLine(out, "\x02", 1);
  std::string carry;
  for (size_t n; (n = Read(in, buffer)) > 0;) {
    const char* at = buffer;
    const char* const end = buffer + n;
    while (const char* const lf = static_cast<const char*>(std::memchr(at, '\n', end - at))) {
      const char* text = at;
      size_t length = static_cast<size_t>(lf - at);
      if (!carry.empty()) {
        carry.append(at, length);
        text = carry.data();
        length = carry.size();
      }
      if (length > 0 && text[length - 1] == '\r') --length;
      if (length > 1) WriteLine(out, text, length);
      carry.clear();
      at = lf + 1;
    }
    carry.append(at, static_cast<size_t>(end - at));
  }
  if (carry.size() > 1) WriteLine(out, carry.data(), carry.size());
  WriteLine(out, "\x03", 1);
  if (!Gathered.empty()) Write(out, Gathered.data(), Gathered.size());
  close(in);
  if (close(out) != 0) Fail("close");
  if (rename(temporary.c_str(), outName.c_str()) != 0) Fail("rename");
  return 0;
}
