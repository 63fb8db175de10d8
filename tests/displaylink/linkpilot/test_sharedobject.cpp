// liblinkpilot.so as a host program sees it: loaded at run time, only the
// DLNK_ functions visible, a session to a fake display on a pseudo-terminal.
#include <dlfcn.h>
#include <link.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fake_display.h"
#include "tests/support/temp_file.h"

namespace {

// Checks the library through dlopen and dlsym. The fixture opens it before a test and closes it
// after, and the session tests turn exported names into callable pointers through Fn. Those tests
// write Ovrelink.ini into a temporary folder, which LINKPILOT_SETTINGS_DIR names before
// DLNK_Connect runs, and then compare the results with the lines a scripted display received.
const char *const kExports[] = {
    "DLNK_Initialize",   "DLNK_Uninitialize", "DLNK_Connect",       "DLNK_Dissconnect",
    "DLNK_GetNumberA",   "DLNK_GetNumberW",   "DLNK_GetNumber2A",   "DLNK_GetNumber2W",
    "DLNK_GetStringExA", "DLNK_GetStringExW", "DLNK_SetCommandA",   "DLNK_SetCommandW",
    "DLNK_ConnectionSettingDlg", "DLNK_GetMultiLineA", "DLNK_GetMultiLineW"};

// Each test loads the library for itself and unloads it at its end.
class SharedObject : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = dlopen(LINKPILOT_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    // The libraries it pulled in (the toolkit) stay loaded as in a real host;
    // only linkpilot itself comes and goes.
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *) {
          std::string name = info->dlpi_name ? info->dlpi_name : "";
          // The main program is listed with an empty name and needs no pin. RTLD_NOLOAD loads
          // nothing new and only adds RTLD_NODELETE to what is already loaded; pinning
          // liblinkpilot too would keep dlclose from unloading it.
          if (!name.empty() && name.find("liblinkpilot") == std::string::npos)
            dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
          return 0;
        },
        nullptr);
  }
  void TearDown() override {
    if (handle) dlclose(handle);
  }
  template <typename F>
  F Fn(const char *name) {
    // The cast is unchecked, so F must match the exported signature exactly; a missing name gives
    // a null pointer.
    return reinterpret_cast<F>(dlsym(handle, name));
  }
  void *handle = nullptr;
};

int OpenDescriptors() {
  int n = 0;
  // The iterator's own descriptor on the folder is part of the count, so only the difference
  // between two counts means something.
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.path().empty() ? 0 : 1;
  return n;
}

TEST_F(SharedObject, ExportsExactlyTheDlnkFunctions) {
  for (const char *name : kExports) EXPECT_NE(dlsym(handle, name), nullptr) << name;
  // dlsym on a handle searches its dependencies too, so these names must be absent there as well.
  for (const char *name : {"DLNK_Disconnect", "OVL_OpenEx", "OVL_GetString", "OVL_SetSettingsFile",
                           "_ZN9linkpilot6TheAppEv", "_ZN5dlink10trace_textERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"})
    EXPECT_EQ(dlsym(handle, name), nullptr) << name;
}

TEST_F(SharedObject, SerialSession) {
  const TempDir settings;
  const std::string dir = settings.dir();
  setenv("LINKPILOT_SETTINGS_DIR", dir.c_str(), 1);
  FakeDisplay display;
  ASSERT_TRUE(display.StartPty());
  std::ofstream(dir + "/Ovrelink.ini") << "[ConnectionSetting]\nPortName=" << display.SlavePath()
                                        << "\n[COM]\nTimeout=0.3\nRetry=1\n";
  display.SetReplies({{"", "OK"}, {"NAME?", "Écran"}, {"VOLM?", "7"}});

  auto setA = Fn<int (*)(const char *)>("DLNK_SetCommandA");
  EXPECT_EQ(setA("VOLM 1"), 0);  // no link yet: no box, no call
  ASSERT_EQ(Fn<int (*)()>("DLNK_Connect")(), 1);
  wchar_t reply[16];
  EXPECT_EQ(Fn<int (*)(const wchar_t *, wchar_t *, int)>("DLNK_GetStringExW")(L"NAME?", reply, 16), 1);
  EXPECT_EQ(std::wstring(reply), L"Écran");
  int v = 0;
  EXPECT_EQ(Fn<int (*)(const wchar_t *, int *)>("DLNK_GetNumberW")(L"VOLM?", &v), 1);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(Fn<int (*)()>("DLNK_Dissconnect")(), 1);
  // VOLM 1 is not in the list because it was refused before the link existed; the empty line is
  // the one sent while connecting.
  EXPECT_EQ(display.Lines(), (std::vector<std::string>{"", "NAME?", "VOLM?"}));
  unsetenv("LINKPILOT_SETTINGS_DIR");
}

TEST_F(SharedObject, UnloadClosesAnOpenLink) {
  const TempDir settings;
  const std::string dir = settings.dir();
  setenv("LINKPILOT_SETTINGS_DIR", dir.c_str(), 1);
  FakeDisplay display;
  ASSERT_TRUE(display.StartPty());
  std::ofstream(dir + "/Ovrelink.ini") << "[ConnectionSetting]\nPortName=" << display.SlavePath()
                                        << "\nSpecialCmdAtEnd_1=BYE\nReplyAtEnd_1=OK\n[COM]\nTimeout=0.3\nRetry=1\n";
  display.SetReplies({{"", "OK"}, {"BYE", "OK"}});
  // Taken once the pseudo-terminal is up and the settings file is closed, so the link's own
  // descriptor is the only change expected.
  int before = OpenDescriptors();
  ASSERT_EQ(Fn<int (*)()>("DLNK_Connect")(), 1);
  EXPECT_EQ(OpenDescriptors(), before + 1);
  ASSERT_EQ(dlclose(handle), 0);
  // Keeps TearDown from closing the library a second time.
  handle = nullptr;
  EXPECT_EQ(OpenDescriptors(), before);
  // The end script does not run on unload.
  EXPECT_EQ(display.Lines(), std::vector<std::string>{""});
  unsetenv("LINKPILOT_SETTINGS_DIR");
}

}  // namespace
