/*
 * Holds the sound's bytes either in a growable vector or in an unnamed scratch file, both
 * addressed by offset, and copies either store into an output file through AtomicFile. ScratchFile
 * looks first in the output's own folder, then in $TMPDIR or /tmp. In each folder it tries
 * O_TMPFILE and falls back to a named file that it unlinks at once. Both stores report failures as
 * ToolError. save_store reads the store front to back in one-megabyte blocks and commits only
 * after every block is written.
 */
#include "common/byte_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "atomic_file.h"
#include "common/tool_error.h"

namespace gridwave::tools {

void MemoryStore::write_at(std::uint64_t offset, const void* data, std::size_t size) {
  // Only a write past the end resizes, so writes inside the current size never move the buffer;
  // that is what lets several threads write there at once.
  if (offset + size > bytes_.size()) bytes_.resize(offset + size);
  std::memcpy(bytes_.data() + offset, data, size);
}

void MemoryStore::read_at(std::uint64_t offset, void* data, std::size_t size) const {
  // Reading never extends the store: reading 4 bytes at offset 10 of a 12-byte store throws.
  if (offset + size > bytes_.size()) throw ToolError("internal error: read past the end of the sound");
  std::memcpy(data, bytes_.data() + offset, size);
}

namespace {

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  // "out.wav" gives ".", "/out.wav" gives "/", and "a/b.wav" gives "a".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int open_unnamed(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only errors that mean O_TMPFILE is unsupported fall through to the named file; any other
  // failure, such as a missing folder, returns -1 with errno set.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // No O_TMPFILE on this file system: a named file, unlinked at once.
  std::string name = folder + "/.img2sound-scratch-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  // Unlinking right after creation leaves the open descriptor as the only way to reach the file.
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

[[noreturn]] void fail_scratch(const char* what) {
  throw ToolError(std::string("cannot ") + what + " the scratch file: " + std::strerror(errno));
}

}  // namespace

ScratchFile::ScratchFile(const std::string& near_path) {
  fd_ = open_unnamed(folder_of(near_path));
  if (fd_ < 0) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    fd_ = open_unnamed(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  }
  if (fd_ < 0) fail_scratch("create");
}

ScratchFile::~ScratchFile() { close(fd_); }

void ScratchFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // pwrite may write less than asked, so the loop resumes where it stopped. It takes its
    // position from the call, so threads do not share a file offset.
    const ssize_t n = pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 would otherwise loop forever.
    if (n <= 0) fail_scratch("write");
    p += n, offset += n, size -= n;
  }
}

void ScratchFile::read_at(std::uint64_t offset, void* data, std::size_t size) const {
  auto* p = static_cast<unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = pread(fd_, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_scratch("read");
    // Zero bytes means end of file before the requested range was covered.
    if (n == 0) throw ToolError("cannot read the scratch file: it is shorter than written");
    p += n, offset += n, size -= n;
  }
}

std::uint64_t ScratchFile::size() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) fail_scratch("measure");
  return static_cast<std::uint64_t>(st.st_size);
}

void save_store(const ByteStore& store, const std::string& path) {
  AtomicFile file;
  errno = 0;
  if (file.open(path.c_str()) != SaveResult::kSaved)
    throw ToolError("cannot create " + quoted(path) + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  const std::uint64_t total = store.size();
  for (std::uint64_t done = 0; done < total;) {
    // A store of 2.5 MiB is copied as 1 MiB, 1 MiB, then 0.5 MiB.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), total - done));
    store.read_at(done, buffer.data(), n);
    errno = 0;
    if (!file.write(buffer.data(), n))
      throw ToolError("cannot write " + quoted(path) + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
    done += n;
  }
  errno = 0;
  if (file.commit() != SaveResult::kSaved)
    throw ToolError("cannot write " + quoted(path) + (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
}

}  // namespace gridwave::tools
