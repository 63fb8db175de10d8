// A folder nested so deep below another that its full path is as long as a
// test asks, also longer than the system lets a program name a file by
// (PATH_MAX): such a folder is made, filled, entered and removed step by step
// through open folders, never by its full path.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

// Writes `bytes` as the file `name` in the open folder `folder`.
inline bool WriteFileAt(int folder, const std::string &name, const std::string &bytes, mode_t mode = 0644) {
  const int out = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = write(out, bytes.data() + done, bytes.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  return close(out) == 0 && ok;
}

// While it lives, the process works in the open folder it was given; the
// folder it worked in before is taken back at the end, by a handle, since a
// deep folder's path may be too long to name.
class InWorkingFolder {
 public:
  explicit InWorkingFolder(int folder) : before_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    entered_ = before_ >= 0 && fchdir(folder) == 0;
  }
  ~InWorkingFolder() {
    if (before_ < 0) return;
    if (entered_) (void)!fchdir(before_);
    close(before_);
  }
  InWorkingFolder(const InWorkingFolder &) = delete;
  InWorkingFolder &operator=(const InWorkingFolder &) = delete;

  bool entered() const { return entered_; }

 private:
  int before_;
  bool entered_ = false;
};

class DeepFolder {
 public:
  // Below the folder `base`, at least `length` characters long as a full path.
  DeepFolder(const std::string &base, size_t length) {
    baseFd_ = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd_ < 0) return;
    path_ = base;
    int at = baseFd_;
    while (path_.size() < length) {
      // Long names keep the nesting shallow.
      const std::string name(std::min<size_t>(kNameLength, length - path_.size()), 'd');
      if (mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) break;
      if (first_.empty()) first_ = name;
      const int next = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (at != baseFd_) close(at);
      at = next;
      if (at < 0) break;
      path_ += "/" + name;
    }
    if (at >= 0 && path_.size() >= length) {
      fd_ = at;
    } else if (at >= 0 && at != baseFd_) {
      close(at);
    }
  }
  ~DeepFolder() {
    if (fd_ >= 0) close(fd_);
    if (baseFd_ >= 0) {
      if (!first_.empty()) RemoveTree(baseFd_, first_.c_str());
      close(baseFd_);
    }
  }
  DeepFolder(const DeepFolder &) = delete;
  DeepFolder &operator=(const DeepFolder &) = delete;

  bool ok() const { return fd_ >= 0; }
  // The folder, open for reading (fchdir, openat and the like).
  int fd() const { return fd_; }
  // Its full path, for messages: too long to open where it exceeds PATH_MAX.
  const std::string &path() const { return path_; }

  // Writes `bytes` as the file `name` in the folder ("sub/name" for a file in
  // a folder made with MakeFolder).
  bool Write(const std::string &name, const std::string &bytes, mode_t mode = 0644) const {
    return WriteFileAt(fd_, name, bytes, mode);
  }
  bool MakeFolder(const std::string &name) const { return mkdirat(fd_, name.c_str(), 0755) == 0; }

 private:
  static constexpr size_t kNameLength = 200;

  // Removes `name` in the folder `parent`, and when it is a folder,
  // everything in it.
  static void RemoveTree(int parent, const char *name) {
    struct stat st {};
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
      unlinkat(parent, name, 0);
      return;
    }
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (DIR *dir = fdopendir(fd)) {
      while (const dirent *entry = readdir(dir)) {
        const std::string child = entry->d_name;
        if (child != "." && child != "..") RemoveTree(dirfd(dir), child.c_str());
      }
      closedir(dir);
    } else {
      close(fd);
    }
    unlinkat(parent, name, AT_REMOVEDIR);
  }

  int baseFd_ = -1;
  int fd_ = -1;
  std::string first_;  // the outermost of the nested folders
  std::string path_;
};
