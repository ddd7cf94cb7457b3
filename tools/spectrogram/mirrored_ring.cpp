#include "spectrogram/mirrored_ring.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <utility>

namespace gridwave::tools {

namespace {

// A file of `bytes` that lives only in memory (or, where memfd_create is not
// allowed, an unnamed temporary file): what both mappings show.
int memory_file(std::size_t bytes) {
  int fd = memfd_create("gridwave-signal", MFD_CLOEXEC);
  if (fd < 0) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return -1;
    fd = dup(fileno(file));
    std::fclose(file);
    if (fd < 0) return -1;
  }
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

MirroredRing::MirroredRing(std::size_t floats) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t bytes = (floats * sizeof(float) + page - 1) / page * page;
  if (bytes == 0) throw std::bad_alloc();
  const int fd = memory_file(bytes);
  if (fd < 0) throw std::bad_alloc();
  // Twice the size reserved first, then both halves mapped onto the file.
  void* reserved = mmap(nullptr, 2 * bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  bool mapped = reserved != MAP_FAILED;
  char* start = static_cast<char*>(reserved);
  // (Pages are made as the ring first fills, by the thread that fills it,
  // while the others work, rather than all at once here.)
  for (int half = 0; mapped && half < 2; ++half)
    mapped = mmap(start + half * bytes, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
  close(fd);
  if (!mapped) {
    if (reserved != MAP_FAILED) munmap(reserved, 2 * bytes);
    throw std::bad_alloc();
  }
  base_ = static_cast<float*>(reserved);
  capacity_ = bytes / sizeof(float);
}

MirroredRing::~MirroredRing() {
  if (base_ != nullptr) munmap(base_, 2 * capacity_ * sizeof(float));
}

MirroredRing::MirroredRing(MirroredRing&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

MirroredRing& MirroredRing::operator=(MirroredRing&& other) noexcept {
  if (this != &other) {
    MirroredRing gone(std::move(*this));
    base_ = std::exchange(other.base_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

}  // namespace gridwave::tools
