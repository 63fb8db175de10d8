#include "displaylink/common/dl_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace dlink {

struct NamedLock::Entry {
  std::string name;
  std::mutex m;
  std::condition_variable cv;
  std::thread::id owner;  // thread holding (or taking) the lock
  int count = 0;          // takes of the owner; 0 while the file lock is being taken
  int fd = -1;            // lock file, open while held
};

namespace {

using Clock = std::chrono::steady_clock;

using Registry = std::map<std::string, std::weak_ptr<NamedLock::Entry>>;

std::mutex g_registry_mutex;
Registry &registry_object() {
  static Registry reg;  // made on first use, so locks work during start-up code
  return reg;
}

// A child made by fork() holds none of its parent's locks: it starts with an
// empty registry, and the parent's lock files are unlocked only by the parent.
void atfork_prepare() { g_registry_mutex.lock(); }
void atfork_parent() { g_registry_mutex.unlock(); }
void atfork_child() {
  registry_object().clear();
  g_registry_mutex.unlock();
}

// The registry; call with g_registry_mutex held.
Registry &registry() {
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    pthread_atfork(atfork_prepare, atfork_parent, atfork_child);
  }
  return registry_object();
}

bool usable_folder(const std::string &dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return false;
  return true;
}

std::shared_ptr<NamedLock::Entry> registry_entry(const std::string &name) {
  std::lock_guard<std::mutex> g(g_registry_mutex);
  Registry &reg = registry();
  auto &slot = reg[name];
  std::shared_ptr<NamedLock::Entry> e = slot.lock();
  if (!e) {
    e = std::make_shared<NamedLock::Entry>();
    e->name = name;
    slot = e;
  }
  // Drop slots of locks nobody uses any more.
  for (auto it = reg.begin(); it != reg.end();) {
    if (it->second.expired()) it = reg.erase(it);
    else ++it;
  }
  return e;
}

int open_lock_file(const std::string &name) {
  std::string dir = runtime_folder();
  if (dir.empty()) return -1;
  std::string path = dir + "/" + lock_file_name(name);
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

std::string runtime_folder() {
  const char *xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && xdg[0] == '/') {
    std::string dir = std::string(xdg) + "/displaylink";
    if (usable_folder(dir)) return dir;
  }
  std::string dir = "/tmp/displaylink-" + std::to_string(static_cast<unsigned long>(::geteuid()));
  if (usable_folder(dir)) return dir;
  return "";
}

std::string lock_file_name(const std::string &name) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "lock-";
  const std::size_t max_hex = 160;
  for (std::size_t i = 0; i < name.size() && i * 2 < max_hex; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  if (name.size() * 2 > max_hex) {
    // Long names: the encoded beginning and a 64-bit hash of the whole name.
    std::uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ULL;
    out += '-';
    for (int s = 60; s >= 0; s -= 4) out += hex[(h >> s) & 15];
  }
  return out;
}

NamedLock::NamedLock(const std::string &name) : name_(name), entry_(registry_entry(name)) {}

NamedLock::~NamedLock() {
  if (held_ <= 0) return;
  Entry &e = *entry_;
  std::lock_guard<std::mutex> g(e.m);
  e.count -= held_;
  held_ = 0;
  if (e.count <= 0) {
    e.count = 0;
    if (e.fd >= 0) {
      ::flock(e.fd, LOCK_UN);
      ::close(e.fd);
      e.fd = -1;
    }
    e.owner = std::thread::id();
    e.cv.notify_all();
  }
}

bool NamedLock::acquire(int timeout_ms) {
  Entry &e = *entry_;
  const auto me = std::this_thread::get_id();
  const bool forever = timeout_ms < 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout_ms);
  std::unique_lock<std::mutex> g(e.m);
  if (e.owner == me && e.count > 0) {
    ++e.count;
    ++held_;
    return true;
  }
  auto free_now = [&] { return e.owner == std::thread::id(); };
  if (forever) e.cv.wait(g, free_now);
  else if (!e.cv.wait_until(g, deadline, free_now)) return false;

  // Free inside this process: claim it, then take the file lock without
  // holding the entry mutex so other threads keep their own time limits.
  e.owner = me;
  e.count = 0;
  g.unlock();
  int fd = open_lock_file(e.name);
  bool got = false;
  if (fd >= 0) {
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        got = true;
        break;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      auto now = Clock::now();
      if (!forever && now >= deadline) break;
      auto step = std::chrono::milliseconds(10);
      if (!forever && deadline - now < step) std::this_thread::sleep_until(deadline);
      else std::this_thread::sleep_for(step);
    }
    if (!got) ::close(fd);
  }
  g.lock();
  if (!got) {
    e.owner = std::thread::id();
    e.cv.notify_all();
    return false;
  }
  e.fd = fd;
  e.count = 1;
  ++held_;
  return true;
}

bool NamedLock::release() {
  Entry &e = *entry_;
  std::lock_guard<std::mutex> g(e.m);
  if (held_ <= 0 || e.owner != std::this_thread::get_id() || e.count <= 0) return false;
  --held_;
  if (--e.count == 0) {
    if (e.fd >= 0) {
      ::flock(e.fd, LOCK_UN);
      ::close(e.fd);
      e.fd = -1;
    }
    e.owner = std::thread::id();
    e.cv.notify_all();
  }
  return true;
}

}  // namespace dlink
