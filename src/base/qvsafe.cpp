#include "base/qvsafe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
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
#include <ctime>
#include <vector>

#include "base/qvlog.h"

namespace {
bool retryable(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

// The new files a replacement makes beside its file are named ".<name>",
// this mark and kRandomLength letters and digits: a name no person picks by
// hand and no other program uses, so that the clean-up of left-overs takes
// none of their files for one of ours.
constexpr char kNewFileMark[] = ".qvsafe~";
constexpr size_t kMarkLength = sizeof kNewFileMark - 1;
constexpr size_t kRandomLength = 10;

// The length of <name> when `file` (a name without folder) is the name of a
// replacement's new file of <name>, else 0.
size_t replaced_name_length(const char *file) {
  const size_t length = std::strlen(file);
  if (length < 2 + kMarkLength + kRandomLength || file[0] != '.') return 0;
  const char *letters = file + length - kRandomLength;
  if (std::strncmp(letters - kMarkLength, kNewFileMark, kMarkLength) != 0) return 0;
  for (const char *c = letters; *c != 0; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c)) == 0) return 0;
  return length - 1 - kMarkLength - kRandomLength;
}

// Puts into `text` what a message calls the file open as `fd`: its path, or
// for a replacement's new file the file it replaces, since the new one's
// name means nothing to a reader. Allocates nothing: it reports failures
// that may come from memory running out.
void describe_descriptor(int fd, char *text, size_t size) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, text, size - 1);
  if (n <= 0) {
    std::snprintf(text, size, "descriptor %d", fd);
    return;
  }
  text[n] = 0;
  char *file = std::strrchr(text, '/');
  file = file != nullptr ? file + 1 : text;
  const size_t replaced = replaced_name_length(file);
  if (replaced == 0) return;
  std::memmove(file, file + 1, replaced);
  std::snprintf(file + replaced, size - static_cast<size_t>(file + replaced - text), " (its new copy)");
}

// Reports a failed read or write of `fd`: the line every failed system call
// gives, then which file and why. errno is kept for the caller.
void report_failure(int fd, const char *function, const char *what, int line) {
  const int err = errno;
  char file[4096 + 32];
  describe_descriptor(fd, file, sizeof file);
  qvlog_printf("SYSERROR        at %s:%d\n", QV_FILE, line);
  qvlog_printf("ERROR: %s %s:%d cannot %s %s: %s\n", QV_FILE, function, line, what, file, std::strerror(err));
  errno = err;
}

template <typename ReadFn>
bool read_fully(int fd, const char *function, const char *what, ReadFn read_some, void *buffer, size_t size) {
  auto *p = static_cast<uint8_t *>(buffer);
  size_t done = 0;
  while (done < size) {
    ssize_t n = read_some(p + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      return false;  // end of stream before the buffer was full
    } else if (!retryable(errno)) {
      report_failure(fd, function, what, __LINE__);
      return false;
    }
  }
  return true;
}
}  // namespace

bool safe_read(int fd, void *buffer, size_t size) {
  return read_fully(fd, "safe_read", "read", [fd](uint8_t *p, size_t n) { return ::read(fd, p, n); }, buffer, size);
}

bool safe_recv(int sock, void *buffer, size_t size) {
  return read_fully(sock, "safe_recv", "receive from", [sock](uint8_t *p, size_t n) { return ::recv(sock, p, n, 0); }, buffer, size);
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
  report_failure(fd, "safe_write", "write", __LINE__);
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

// Whether `name` is one of the new files made beside the file `base`.
bool is_new_file_of(const char *name, const std::string &base) {
  return replaced_name_length(name) == base.size() && base.compare(0, base.size(), name + 1, base.size()) == 0;
}

// kRandomLength letters and digits for a new file's name. From the kernel's
// random source; a clock and a counter stand in where it gives nothing, since
// a taken name only costs another try.
std::string random_letters() {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> counter{0};
  unsigned char bytes[kRandomLength];
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t mix = (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
                   (static_cast<uint64_t>(getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    for (unsigned char &byte : bytes) {
      mix ^= mix >> 31;
      mix *= 0xBF58476D1CE4E5B9ull;
      byte = static_cast<unsigned char>(mix >> 56);
    }
  }
  std::string out(kRandomLength, 'A');
  for (size_t i = 0; i < kRandomLength; ++i) out[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
  return out;
}

// Whether a file is one a replacement of this user may have left: regular,
// the writer's own and with no other name. A file of another user, or one
// another name still reaches, is never ours to remove.
bool may_be_left_behind(const struct stat &st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the new files of `base` in the folder `dir` that earlier
// replacements left behind when they were cut short. One still being written
// is locked by its writer until it has been renamed, so only files this
// process can open and lock go. Whatever cannot be removed stays: this only
// frees room, the replacement does not depend on it.
void remove_left_behind(int dir, const std::string &base) {
  const int listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR *entries = fdopendir(listing);
  if (entries == nullptr) {
    close(listing);
    return;
  }
  while (const struct dirent *entry = readdir(entries)) {
    const char *name = entry->d_name;
    if (!is_new_file_of(name, base)) continue;
    struct stat named {};
    if (fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !may_be_left_behind(named)) continue;
    const int fd = openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat held {};
    // Locked, and still the file of that name: its writer is gone (a writer
    // that made it and has not locked it yet finds the name gone once it
    // has, and makes another).
    if (fstat(fd, &held) == 0 && same_file(held, named) && may_be_left_behind(held) &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(held, named))
      unlinkat(dir, name, 0);
    close(fd);
  }
  closedir(entries);
}

// Makes the new file of `base` in the folder `dir` as `*name`, with the
// permission bits `mode` (less the umask, or as the folder's default ACL
// says), and locks it (see remove_left_behind). The descriptor, or -1 with
// errno set.
int make_new_file(int dir, const std::string &base, mode_t mode, std::string *name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = "." + base + kNewFileMark + random_letters();
    const int fd = openat(dir, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    int locked;
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    // A file system without locks has none for the clean-up either, which
    // then leaves every new file alone.
    if (locked != 0) return fd;
    struct stat held {}, named {};
    if (fstat(fd, &held) == 0 && fstatat(dir, name->c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(held, named))
      return fd;
    close(fd);  // taken for one left behind by another replacement before it was locked
  }
  errno = EEXIST;
  return -1;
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

// The target's folder, for the calls that work on names inside it: a new
// file's name is longer than the file's, and the full path to it may pass
// the system's limit where the file's own does not. A path handle, which a
// folder the writer may only add to and not list also gives.
int open_folder(const std::string &folder) { return open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

// Closes a descriptor when it goes.
struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

SafeReplaceFlush set_safe_replace_flush_for_tests(SafeReplaceFlush flush) { return flushForTests.exchange(flush); }

bool can_replace_file(const char *path, std::string *error) {
  ReplaceTarget target;
  std::string failure = find_target(path, &target);
  if (failure.empty()) {
    const Closer dir{open_folder(target.folder)};
    std::string temp;
    const int fd = dir.fd >= 0 ? make_new_file(dir.fd, target.base, 0600, &temp) : -1;
    if (fd >= 0) {
      unlinkat(dir.fd, temp.c_str(), 0);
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
  const bool exists = found.exists;
  const struct stat &old = found.old;
  std::vector<char> acl;
  if (exists && !read_access_acl(found.file, &acl)) return fail("cannot read its access ACL: " + reason(errno));

  const Closer dir{open_folder(found.folder)};
  if (dir.fd < 0) return fail("cannot create a new file in its folder: " + reason(errno));
  remove_left_behind(dir.fd, found.base);
  // A new file is made as a file made directly in its place would be: 0666
  // less the umask, or what the folder's default ACL gives it. One that
  // replaces a file stays the writer's alone until it has that file's rights.
  std::string temp;
  const int fd = make_new_file(dir.fd, found.base, exists ? 0600 : 0666, &temp);
  if (fd < 0) return fail("cannot create a new file in its folder: " + reason(errno));

  std::string failure;
  {
    // However this ends (a failure, an exception from `fill` or from
    // memory running out), a new copy not put in place goes.
    struct NewCopy {
      int dir, fd;
      const std::string &name;
      bool placed = false;
      ~NewCopy() {
        if (!placed) unlinkat(dir, name.c_str(), 0);
        close(fd);
      }
    } copy{dir.fd, fd, temp};
    if (exists) {
      // Only a privileged process may give the file away, but any process
      // may give it a group it is a member of: then the file becomes the
      // writer's and keeps its group. Otherwise it takes the writer's group
      // as well, which is all an unprivileged replacement can do.
      if (fchown(fd, old.st_uid, old.st_gid) != 0 && errno == EPERM)
        (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
      if (fchmod(fd, old.st_mode & 07777) != 0) {
        failure = "cannot set the permissions of its new copy: " + reason(errno);
      } else if (!copy_access_acl(fd, acl)) {
        // Without it a user the ACL names would lose access and the owning
        // group would gain the ACL mask's rights: the old file stays instead.
        failure = "cannot give its new copy its access ACL: " + reason(errno);
      }
    }
    if (failure.empty()) {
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
    if (failure.empty()) {
      copy.placed = renameat(dir.fd, temp.c_str(), dir.fd, found.base.c_str()) == 0;
      if (!copy.placed) failure = "cannot put its new copy in its place: " + reason(errno);
    }
  }
  if (!failure.empty()) return fail(failure);
  out.inPlace = true;

  // The rename is only lasting once the folder that records it is on disk.
  const int listing = openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0)
    return fail("it was replaced, but its folder cannot be opened to flush it to disk: " + reason(errno));
  const bool synced = flush_to_disk(listing) == 0 || errno == EINVAL;  // EINVAL: a file system that has nothing to flush
  const int syncError = errno;
  close(listing);
  if (!synced) return fail("it was replaced, but its folder could not be flushed to disk: " + reason(syncError));
  return true;
}

bool safe_replace_file(const char *path, const void *data, size_t size, std::string *error, ReplaceResult *result) {
  return safe_replace_file(path, [data, size](int fd) { return write_all(fd, data, size); }, error, result);
}
