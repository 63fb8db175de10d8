// The process context of wirepilot and its log file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "displaylink/common/dl_ini.h"
#include "displaylink/common/dl_path.h"
#include "displaylink/common/dl_trace.h"
#include "displaylink/wirepilot/wp_internal.h"

namespace wplt {
namespace {

// Guards g_app_folder and g_log. It is held just long enough to read or swap them, so slow file
// work does not block other threads here.
std::mutex g_context_mutex;
std::string g_app_folder;
std::shared_ptr<WireLog> g_log;

// Opens the log without following a link; takes the file for this writer
// alone (other writers, which only get here after the log lock wait ran out,
// then drop their line).
int open_log(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat st;
  // The non-blocking flock fails at once when another writer has the file. Closing the descriptor
  // also gives the lock back, so callers need no unlock of their own.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A short write continues from where it stopped and an interrupted one is repeated; any other
// failure gives false, possibly with part of the data already written.
bool write_all(int fd, const std::string &data) {
  const char *p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Timing &timing() {
  static Timing t;
  return t;
}

std::string log_header(int year, int month, int day, int hour, int minute, int second, bool is_error) {
  return dlink::strprintf("%04d/%02d/%02d %02d:%02d:%02d: %s: ", year, month, day, hour, minute, second,
                          is_error ? "ERROR" : "Trace");
}

WireLog::WireLog(const std::string &app_folder) : lock_("OVL Lan Controller Log Lock") {
  std::string ini = dlink::path_join(app_folder, "Octetwire.ini");
  std::string name = dlink::ini_get_string(ini, "Log", "Folder", "", 260);
  std::string folder = dlink::path_join(app_folder, name.empty() ? "Log" : name);
  // Not writable by others; a folder that exists keeps its permissions.
  dlink::make_folders(folder, 0755);
  path_ = dlink::path_join(folder, "OctetwireLan.log");
}

void WireLog::write(bool is_error, const std::string &text) {
  if (path_.empty()) return;
  // A lock wait that runs out does not stop the write; open_log then decides whether this writer
  // gets the file. The result is kept so that only a lock really taken is released.
  bool locked = lock_.acquire(kLogLockWaitMs);
  int fd = open_log(path_);
  if (fd >= 0) {
    struct stat st;
    // The size is checked before the line is added, so the file can pass the limit by one line.
    // One older file is kept, replacing the previous one.
    if (::fstat(fd, &st) == 0 && st.st_size > kLogRotateSize) {
      ::close(fd);
      std::string old = path_ + ".old";
      ::unlink(old.c_str());
      ::rename(path_.c_str(), old.c_str());
      fd = open_log(path_);
    }
  }
  if (fd >= 0) {
    time_t now = ::time(nullptr);
    struct tm tm {};
    ::localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024/01.
    std::string line = log_header(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                  tm.tm_sec, is_error);
    line += text;
    line += "\r\n";
    write_all(fd, line);  // a line that cannot be written is dropped
    ::close(fd);
  }
  if (locked) lock_.release();
}

void startup(const std::string &app_folder) {
  // Built before the mutex is taken, because the constructor reads settings and makes folders.
  auto log = std::make_shared<WireLog>(app_folder);
  std::lock_guard<std::mutex> g(g_context_mutex);
  g_app_folder = app_folder;
  g_log = log;
}

std::string settings_path() {
  std::lock_guard<std::mutex> g(g_context_mutex);
  return dlink::path_join(g_app_folder, "Octetwire.ini");
}

void write_log(bool is_error, const std::string &text) {
  std::shared_ptr<WireLog> log;
  {
    std::lock_guard<std::mutex> g(g_context_mutex);
    // The copied pointer keeps the log alive for this write even if shutdown_log() resets g_log
    // meanwhile.
    log = g_log;
  }
  dlink::trace_printf("wirepilot %s: %s\n", is_error ? "ERROR" : "Trace", text.c_str());
  if (log) log->write(is_error, text);
}

void shutdown_log() {
  std::lock_guard<std::mutex> g(g_context_mutex);
  g_log.reset();
}

}  // namespace wplt
