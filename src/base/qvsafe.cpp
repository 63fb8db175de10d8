#include "base/qvsafe.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/qvlog.h"

namespace {
bool retryable(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

template <typename ReadFn>
bool read_fully(ReadFn read_some, void *buffer, size_t size) {
  auto *p = static_cast<uint8_t *>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = read_some(p + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      return false;  // end of stream before the buffer was full
    } else if (!retryable(errno)) {
      QV_SYSERROR();
      return false;
    }
  }
  return true;
}
}  // namespace

bool safe_read(int fd, void *buffer, size_t size) {
  return read_fully([fd](uint8_t *p, size_t n) { return ::read(fd, p, n); }, buffer, size);
}

bool safe_recv(int sock, void *buffer, size_t size) {
  return read_fully([sock](uint8_t *p, size_t n) { return ::recv(sock, p, n, 0); }, buffer, size);
}

bool safe_read_cursor(uint8_t **cursor, int fd, void *buffer, size_t size) {
  if (cursor) {
    QV_ASSERT(*cursor != nullptr);
    if (size) memcpy(buffer, *cursor, size);
    *cursor += size;
    return true;
  }
  return safe_read(fd, buffer, size);
}

bool safe_write(int fd, const void *data, size_t size) {
  const auto *p = static_cast<const uint8_t *>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, p + done, size - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
    } else if (!retryable(errno)) {
      QV_SYSERROR();
      return false;
    }
  }
  return true;
}

bool safe_write_cursor(uint8_t **cursor, int fd, const void *data, size_t size) {
  if (cursor) {
    QV_ASSERT(*cursor != nullptr);
    if (size) memcpy(*cursor, data, size);
    *cursor += size;
    return true;
  }
  return safe_write(fd, data, size);
}
