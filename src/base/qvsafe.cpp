#include "base/qvsafe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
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

std::atomic<SafeReplaceFlush> flushForTests{nullptr};

int flush_to_disk(int fd) {
  const SafeReplaceFlush flush = flushForTests.load();
  return flush != nullptr ? flush(fd) : fsync(fd);
}

// The extended attribute in which Linux keeps a file's POSIX access ACL.
// Copied as it stands, its bytes name users and groups by number, which the
// new file shares with the old one.
const char kAccessAcl[] = "system.posix_acl_access";

// Whether a file system keeps no extended attributes (of this kind) at all.
bool unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

// The access ACL of the file at `path`; empty when it has none, also on a
// file system that keeps none. False with errno set when it cannot be read.
bool read_access_acl(const std::string &path, std::vector<char> *acl) {
  acl->clear();
  for (;;) {
    const ssize_t size = getxattr(path.c_str(), kAccessAcl, nullptr, 0);
    if (size < 0) return errno == ENODATA || unsupported(errno);
    if (size == 0) return true;
    acl->resize(static_cast<size_t>(size));
    const ssize_t n = getxattr(path.c_str(), kAccessAcl, acl->data(), acl->size());
    if (n >= 0) {
      acl->resize(static_cast<size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew since its size was asked; ask again
  }
}

// Gives the new file the old one's access ACL, or none when the old one had
// none (the new file may have taken one from the folder's default ACL). Set
// after the permission bits, which would otherwise rewrite the ACL's mask.
bool copy_access_acl(int fd, const std::vector<char> &acl) {
  if (!acl.empty()) return fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) == 0;
  return fremovexattr(fd, kAccessAcl) == 0 || errno == ENODATA || unsupported(errno);
}

// Whether `name` is one of the new files made beside the file `base`:
// ".<base>." and the six letters or digits mkostemp puts in.
bool is_new_file_of(const std::string &name, const std::string &base) {
  const std::string head = "." + base + ".";
  if (name.size() != head.size() + 6 || name.compare(0, head.size(), head) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes the new files of `base` in `folder` that earlier replacements left
// behind when they were cut short. One still being written is locked by its
// writer until it has been renamed, so only files this process can open and
// lock go; nothing but a regular file is opened. Whatever cannot be removed
// stays: this only frees room, the replacement does not depend on it.
void remove_left_behind(const std::string &folder, const std::string &base) {
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const int at = dirfd(dir);
  while (const struct dirent *entry = readdir(dir)) {
    const char *name = entry->d_name;
    if (!is_new_file_of(name, base)) continue;
    struct stat named {};
    if (fstatat(at, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) continue;
    const int fd = openat(at, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat held {};
    // Locked, and still the file of that name: its writer is gone (a writer
    // that made it and has not locked it yet finds the name gone once it
    // has, and makes another).
    if (fstat(fd, &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(at, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      unlinkat(at, name, 0);
    close(fd);
  }
  closedir(dir);
}

// Makes the new file beside `target` as `*temp` and locks it (see
// remove_left_behind). The descriptor, or -1 with errno set.
int make_new_file(const std::string &folder, const std::string &base, std::string *temp) {
  for (int attempt = 0;; ++attempt) {
    *temp = folder + "/." + base + ".XXXXXX";
    const int fd = mkostemp(temp->data(), O_CLOEXEC);
    if (fd < 0) return -1;
    int locked;
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    // A file system without locks has none for the clean-up either, which
    // then leaves every new file alone.
    if (locked != 0) return fd;
    struct stat held {}, named {};
    if (fstat(fd, &held) == 0 && stat(temp->c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    close(fd);  // taken for one left behind by another replacement before it was locked
    if (attempt == 10) {
      errno = EAGAIN;
      return -1;
    }
  }
}

// The file a replacement of `path` writes, and where its new copy is made.
struct ReplaceTarget {
  std::string file;    // symbolic links followed
  std::string folder;  // the file's: the new copy goes beside it, so the rename stays on one file system
  std::string base;    // the file's name without its folder
  bool exists = false;
  struct stat old {};
};

// Finds the target of a replacement of `path`; an empty text, or why it
// cannot be replaced (naming no file). target->file is set as far as known.
std::string find_target(const char *path, ReplaceTarget *target) {
  target->file = path;
  std::string file;
  if (!follow_links(path, &file)) return "cannot follow the link: " + reason(errno);
  target->file = file;
  target->exists = stat(file.c_str(), &target->old) == 0;
  if (!target->exists && errno != ENOENT) return "cannot look at it: " + reason(errno);
  if (target->exists && !S_ISREG(target->old.st_mode)) return "it is not a regular file";
  target->folder = folder_of(file);
  const size_t slash = file.find_last_of('/');
  target->base = file.substr(slash == std::string::npos ? 0 : slash + 1);
  return std::string();
}

}  // namespace

SafeReplaceFlush set_safe_replace_flush_for_tests(SafeReplaceFlush flush) { return flushForTests.exchange(flush); }

bool can_replace_file(const char *path, std::string *error) {
  ReplaceTarget target;
  std::string failure = find_target(path, &target);
  if (failure.empty()) {
    std::string temp;
    const int fd = make_new_file(target.folder, target.base, &temp);
    if (fd >= 0) {
      unlink(temp.c_str());
      close(fd);
      return true;
    }
    failure = "cannot create a new file in its folder: " + reason(errno);
  }
  if (error) *error = target.file + ": " + failure;
  return false;
}

bool safe_replace_file(const char *path, const std::function<bool(int fd)> &fill, std::string *error,
                       ReplaceResult *result) {
  ReplaceResult local;
  ReplaceResult &out = result != nullptr ? *result : local;
  out = ReplaceResult();
  auto fail = [&](const std::string &failure) {
    out.failure = failure;
    if (error) *error = out.file + ": " + failure;
    return false;
  };

  ReplaceTarget found;
  const std::string notFound = find_target(path, &found);
  out.file = found.file;
  if (!notFound.empty()) return fail(notFound);
  const std::string &target = found.file;
  const std::string &folder = found.folder;
  const bool exists = found.exists;
  const struct stat &old = found.old;
  std::vector<char> acl;
  if (exists && !read_access_acl(target, &acl)) return fail("cannot read its access ACL: " + reason(errno));

  remove_left_behind(folder, found.base);
  std::string temp;
  const int fd = make_new_file(folder, found.base, &temp);
  if (fd < 0) return fail("cannot create a new file in its folder: " + reason(errno));

  std::string failure;
  if (exists) {
    // Only a privileged process may give the file away, but any process may
    // give it a group it is a member of: then the file becomes the writer's
    // and keeps its group. Otherwise it takes the writer's group as well,
    // which is all an unprivileged replacement can do.
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && errno == EPERM)
      (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  }
  if (fchmod(fd, exists ? (old.st_mode & 07777) : new_file_mode()) != 0) {
    failure = "cannot set the permissions of its new copy: " + reason(errno);
  } else if (exists && !copy_access_acl(fd, acl)) {
    // Without it a user the ACL names would lose access and the owning group
    // would gain the ACL mask's rights: the old file stays instead.
    failure = "cannot give its new copy its access ACL: " + reason(errno);
  } else {
    errno = 0;
    if (!fill(fd)) {
      failure = "cannot write its new copy: " + (errno != 0 ? reason(errno) : std::string("the contents failed"));
    } else if (flush_to_disk(fd) != 0) {
      failure = "cannot flush its new copy to disk: " + reason(errno);
    }
  }
  // Renamed while still open and locked, so that no clean-up takes it for
  // one left behind. Write errors were reported by the flush; the close
  // after it has nothing left to report.
  if (failure.empty() && rename(temp.c_str(), target.c_str()) != 0)
    failure = "cannot put its new copy in its place: " + reason(errno);
  if (!failure.empty()) unlink(temp.c_str());
  close(fd);
  if (!failure.empty()) return fail(failure);
  out.inPlace = true;

  // The rename is only lasting once the folder that records it is on disk.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail("it was replaced, but its folder cannot be opened to flush it to disk: " + reason(errno));
  const bool synced = flush_to_disk(dir) == 0 || errno == EINVAL;  // EINVAL: a file system that has nothing to flush
  const int syncError = errno;
  close(dir);
  if (!synced) return fail("it was replaced, but its folder could not be flushed to disk: " + reason(syncError));
  return true;
}

bool safe_replace_file(const char *path, const void *data, size_t size, std::string *error, ReplaceResult *result) {
  return safe_replace_file(path, [data, size](int fd) { return write_all(fd, data, size); }, error, result);
}
