// A temporary file holding given bytes, positioned at its start; removed when
// the object goes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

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

// A temporary folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/touch_test_XXXXXX";
    const char *made = mkdtemp(tmpl);
    dir_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &dir() const { return dir_; }
  // The path of a file in the folder.
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  // Writes `text` as the file `name` in the folder (replacing it).
  void write(const std::string &name, const std::string &text) const {
    std::ofstream(path(name), std::ios::binary) << text;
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
