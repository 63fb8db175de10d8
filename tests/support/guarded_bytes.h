// A copy of some bytes that ends right where a page nobody may read begins:
// a parser that reads one byte past the end stops the process with a
// segmentation fault in every build, not only where a sanitizer watches.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

class GuardedBytes {
 public:
  GuardedBytes(const uint8_t *bytes, size_t size) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t pages = (size + page - 1) / page;
    length_ = (pages + 1) * page;
    void *map = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) abort();
    map_ = static_cast<uint8_t *>(map);
    uint8_t *guard = map_ + pages * page;
    if (mprotect(guard, page, PROT_NONE) != 0) abort();
    data_ = guard - size;
    if (size) memcpy(data_, bytes, size);
  }
  explicit GuardedBytes(const std::vector<uint8_t> &bytes) : GuardedBytes(bytes.data(), bytes.size()) {}
  ~GuardedBytes() { munmap(map_, length_); }
  GuardedBytes(const GuardedBytes &) = delete;
  GuardedBytes &operator=(const GuardedBytes &) = delete;

  uint8_t *data() { return data_; }
  uint8_t *end() { return data_ + size_; }
  size_t size() const { return size_; }

 private:
  uint8_t *map_ = nullptr;
  size_t length_ = 0;
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
};
