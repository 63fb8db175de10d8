// Temporary files and folders of the tests, which never meet those of
// another test or another user: an anonymous file, and a folder of the
// test's own under TMPDIR.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

// An anonymous temporary file holding given bytes, positioned at its start;
// gone when the object goes.
struct TempFile {
  FILE *f = tmpfile();
  explicit TempFile(const std::vector<uint8_t> &data) {
    if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
    fflush(f);
    rewind(f);
  }
  ~TempFile() { fclose(f); }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;

  int fd() const { return fileno(f); }
  // Everything the file holds now; leaves the position at its end.
  std::vector<uint8_t> contents() const {
    fflush(f);
    std::vector<uint8_t> out;
    lseek(fd(), 0, SEEK_SET);
    uint8_t buf[256];
    ssize_t n;
    while ((n = read(fd(), buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    return out;
  }
};

// The folder temporary files go into: $TMPDIR when set, /tmp otherwise. A
// relative $TMPDIR is taken from the working folder now, so that a test that
// changes its working folder later still finds its files.
inline std::string TemporaryFolder() {
  const char *tmpdir = std::getenv("TMPDIR");
  if (tmpdir == nullptr || tmpdir[0] == '\0') return "/tmp";
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(tmpdir, ec);
  return ec ? std::string(tmpdir) : absolute.string();
}

// Why another user cannot reach the tests' own folders: the first folder on
// the way to the temporary folder (itself included) that users other than
// its owner cannot pass through, or empty when the way is open. A test that
// hands work in its folder to another user skips with this reason.
inline std::string TemporaryFolderClosedToOthers() {
  for (std::filesystem::path at = std::filesystem::absolute(TemporaryFolder());; at = at.parent_path()) {
    struct stat st {};
    if (stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return at.string() + " is closed to other users";
    if (at == at.root_path()) return "";
  }
}

// A fresh folder of the test's own, under a random name in the temporary
// folder (or in `parent`), removed with everything in it when the object
// goes. Tests that run side by side, or one user's after another's, never
// meet in it. A folder that cannot be made throws: a test that went on
// without one would write somewhere shared.
class TempDir {
 public:
  TempDir() : TempDir(TemporaryFolder()) {}
  explicit TempDir(const std::string &parent) {
    std::string pattern = parent + "/touch_test_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      const int error = errno;
      throw std::system_error(error, std::generic_category(), "cannot make a temporary folder " + pattern);
    }
    dir_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (!ec) return;
    // A folder a test left without write permission (a read-only case that
    // ended early) keeps its entries from anyone but root: open it up first.
    chmod(dir_.c_str(), 0700);
    namespace fs = std::filesystem;
    for (fs::recursive_directory_iterator it(dir_, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      std::error_code ignored;
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(dir_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &dir() const { return dir_; }
  // The path of a file in the folder.
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  // Writes `text` as the file `name` in the folder (replacing it); returns its path.
  std::string write(const std::string &name, const std::string &text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }
  // Makes the folder `name` unable to take new files, also for root (whom
  // permission bits do not stop): moves it to `movedName` and puts a plain file
  // in its place.
  void block_folder(const std::string &name, const std::string &movedName) const {
    std::filesystem::rename(path(name), path(movedName));
    write(name, "not a folder");
  }
  // The whole of the file `name` in the folder; empty when it cannot be read.
  std::string read(const std::string &name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string dir_;
};

// Points TMPDIR at `folder` while it lives; what it was comes back after.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string &folder) {
    if (const char *value = std::getenv("TMPDIR")) before_ = value;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (before_) {
      setenv("TMPDIR", before_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  ScopedTmpdir(const ScopedTmpdir &) = delete;
  ScopedTmpdir &operator=(const ScopedTmpdir &) = delete;

 private:
  std::optional<std::string> before_;
};
