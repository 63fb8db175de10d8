// A host program's view of the shared object: it is loaded with dlopen, its
// exports are called by name, and nothing but the WPLT_* functions is exported.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_file.h"

namespace {

typedef void *(*OpenFn)(const char *, unsigned int);
typedef void *(*OpenExFn)(const char *, const char *, const char *, unsigned int, int *);
typedef void *(*OpenIFFn)(const char *, const char *, const char *, int, int, int, int, unsigned int, int *);
typedef int (*CloseFn)(void *);
typedef int (*GetFn)(void *, const unsigned char *, const unsigned char *, unsigned char *, int, int *);

// Runs a program with an argument vector and returns its standard output.
std::string run(const std::vector<std::string> &argv) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

TEST(WpltExports, ExactlyTheFiveFunctions) {
  std::string out = run({"nm", "-D", "--defined-only", WIREPILOT_SO});
  std::set<std::string> names;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string addr, type, name;
    if (w >> addr >> type >> name) names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"WPLT_Close", "WPLT_GetCommand", "WPLT_Open", "WPLT_OpenEx",
                                          "WPLT_OpenIF"}));
}

// What a host does: loads the library and calls each export by name.
void HostCalls() {
  void *lib = dlopen(WIREPILOT_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto open = reinterpret_cast<OpenFn>(dlsym(lib, "WPLT_Open"));
  auto open_ex = reinterpret_cast<OpenExFn>(dlsym(lib, "WPLT_OpenEx"));
  auto open_if = reinterpret_cast<OpenIFFn>(dlsym(lib, "WPLT_OpenIF"));
  auto close_fn = reinterpret_cast<CloseFn>(dlsym(lib, "WPLT_Close"));
  auto get = reinterpret_cast<GetFn>(dlsym(lib, "WPLT_GetCommand"));
  ASSERT_TRUE(open && open_ex && open_if && close_fn && get);
  EXPECT_EQ(dlsym(lib, "_ZN5dlink9NamedLock7acquireEi"), nullptr);

  EXPECT_EQ(open("COM1", 0), nullptr);
  EXPECT_EQ(open_if("COM1", nullptr, nullptr, 0, 0, 0, 0, 0, nullptr), nullptr);
  int cancel = 0;
  void *h = open_ex("LAN127.0.0.1:1", nullptr, nullptr, 0x00010100, &cancel);
  ASSERT_NE(h, nullptr);
  const unsigned char cmd = 1;
  int len = 0;
  EXPECT_EQ(get(h, &cmd, nullptr, nullptr, 0, &len), 7);  // nothing listens on port 1
  EXPECT_EQ(close_fn(h), 1);
  EXPECT_EQ(close_fn(h), 0);
  EXPECT_EQ(get(h, &cmd, nullptr, nullptr, 0, &len), 4);
  dlclose(lib);
}

// Set in the copy of this program that plays the host.
constexpr const char *kHostRun = "WPLT_TEST_HOST_RUN";

// The library keeps its settings file and log beside the host program: the
// host is a copy of this program in a folder of the test's own, which runs
// this test again and makes the calls there.
TEST(WpltExports, HostLoadsAndCalls) {
  if (std::getenv(kHostRun) != nullptr) {
    HostCalls();
    return;
  }
  const TempDir host;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string copy = host.path("host_tests");
  std::error_code linked;
  std::filesystem::create_hard_link(self, copy, linked);
  if (linked) {
    ASSERT_TRUE(std::filesystem::copy_file(self, copy)) << copy;
  }
  setenv(kHostRun, "1", 1);
  setenv("XDG_RUNTIME_DIR", host.dir().c_str(), 1);
  std::string output;
  const int code = RunProgram({copy, "--gtest_filter=WpltExports.HostLoadsAndCalls"}, &output, true, 60);
  unsetenv(kHostRun);
  EXPECT_EQ(code, 0) << output;
  EXPECT_TRUE(std::filesystem::exists(host.path("Log/OctetwireLan.log"))) << "the log lies beside the host";
}

}  // namespace
