#include "base/qvsafe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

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

namespace {
// Writes all of data; false with errno set on a failed write (ENOSPC for a
// file that takes nothing more, where a loop would otherwise spin).
bool write_all(int fd, const void *data, size_t size) {
  const auto *p = static_cast<const uint8_t *>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      errno = ENOSPC;
      return false;
    } else if (!retryable(errno)) {
      return false;
    }
  }
  return true;
}
}  // namespace

bool safe_write(int fd, const void *data, size_t size) {
  if (write_all(fd, data, size)) return true;
  QV_SYSERROR();
  return false;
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

namespace {

std::string reason(int err) { return std::strerror(err); }

bool fail_with(std::string *error, const std::string &text) {
  if (error) *error = text;
  return false;
}

// The folder part of a path ("." for a bare name).
std::string folder_of(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a path names once symbolic links are followed (the path itself
// when it is no link, also when nothing is there). False with errno set
// (ELOOP for a chain too long or a circle) when a link cannot be read.
bool follow_links(const std::string &path, std::string *target) {
  std::string at = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      break;
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (hops == 40) {
      errno = ELOOP;
      return false;
    }
    std::vector<char> text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = readlink(at.c_str(), text.data(), text.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= text.size()) continue;  // grew since lstat: read it again
    const std::string link(text.data(), static_cast<size_t>(n));
    at = link.empty() || link[0] == '/' ? link : folder_of(at) + "/" + link;
  }
  *target = at;
  return true;
}

// The permission bits a new file gets from this process's umask. Read from
// /proc rather than set and reset, which would race with other threads
// creating files.
mode_t new_file_mode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    unsigned mask = 0;
    if (std::sscanf(line.c_str(), "Umask: %o", &mask) == 1) return 0666 & ~static_cast<mode_t>(mask);
  }
  return 0644;
}

}  // namespace

bool safe_replace_file(const char *path, const std::function<bool(int fd)> &fill, std::string *error) {
  std::string target;
  if (!follow_links(path, &target))
    return fail_with(error, std::string("cannot follow the link ") + path + ": " + reason(errno));

  struct stat old {};
  const bool exists = stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return fail_with(error, "cannot look at " + target + ": " + reason(errno));
  if (exists && !S_ISREG(old.st_mode)) return fail_with(error, target + " is not a regular file");

  // Beside the file, so that the rename stays within one file system.
  const std::string folder = folder_of(target);
  const size_t slash = target.find_last_of('/');
  std::string temp = folder + "/." + target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail_with(error, "cannot create a new file in " + folder + ": " + reason(errno));

  std::string failure;
  if (exists && (old.st_uid != geteuid() || old.st_gid != getegid())) {
    // Only a privileged process may give the file away; otherwise it
    // becomes ours, which is all an unprivileged replacement can do.
    (void)!fchown(fd, old.st_uid, old.st_gid);
  }
  if (fchmod(fd, exists ? (old.st_mode & 07777) : new_file_mode()) != 0) {
    failure = "cannot set the permissions of " + temp + ": " + reason(errno);
  } else {
    errno = 0;
    if (!fill(fd)) {
      failure = "cannot write " + temp + ": " + (errno != 0 ? reason(errno) : std::string("the contents failed"));
    } else if (fsync(fd) != 0) {
      failure = "cannot flush " + temp + " to disk: " + reason(errno);
    }
  }
  if (close(fd) != 0 && failure.empty()) failure = "cannot close " + temp + ": " + reason(errno);
  if (failure.empty() && rename(temp.c_str(), target.c_str()) != 0)
    failure = "cannot rename " + temp + " to " + target + ": " + reason(errno);
  if (!failure.empty()) {
    unlink(temp.c_str());
    return fail_with(error, failure);
  }

  // The rename is only lasting once the folder that records it is on disk.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return fail_with(error, target + " was replaced, but its folder cannot be opened to flush it: " + reason(errno));
  const bool synced = fsync(dir) == 0 || errno == EINVAL;  // EINVAL: a file system that has nothing to flush
  const int syncError = errno;
  close(dir);
  if (!synced) {
    return fail_with(error,
                     target + " was replaced, but its folder could not be flushed to disk: " + reason(syncError));
  }
  return true;
}

bool safe_replace_file(const char *path, const void *data, size_t size, std::string *error) {
  return safe_replace_file(path, [data, size](int fd) { return write_all(fd, data, size); }, error);
}
