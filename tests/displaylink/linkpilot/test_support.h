// Shared pieces of the linkpilot tests: a temporary settings folder and a
// scripted user interface.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "displaylink/common/dl_trace.h"
#include "displaylink/linkpilot/LinkUi.h"
#include "tests/support/temp_file.h"

// A fresh folder named by LINKPILOT_SETTINGS_DIR while the object lives.
class SettingsDir {
 public:
  SettingsDir() { setenv("LINKPILOT_SETTINGS_DIR", folder_.dir().c_str(), 1); }
  ~SettingsDir() { unsetenv("LINKPILOT_SETTINGS_DIR"); }
  const std::string &path() const { return folder_.dir(); }
  std::string file(const std::string &name) const { return folder_.path(name); }
  void Write(const std::string &name, const std::string &text) const {
    std::ofstream(file(name), std::ios::binary) << text;
  }
  std::string Read(const std::string &name) const {
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  TempDir folder_;
};

struct Box {
  std::string text, caption;
  bool exclamation;
};

// Records message boxes, answers the login dialog from a queue.
class ScriptedUi : public linkpilot::LinkUi {
 public:
  ScriptedUi() { linkpilot::SetLinkUi(this); }
  ~ScriptedUi() override { linkpilot::SetLinkUi(nullptr); }

  void MessageBox(void *, const std::string &text, const std::string &caption, bool excl) override {
    boxes.push_back({text, caption, excl});
  }
  bool AskLogin(void *, std::string *user, std::string *password) override {
    loginAsked++;
    if (logins.empty()) return false;
    auto l = logins.front();
    logins.pop_front();
    if (!l.ok) return false;
    *user = l.user;
    *password = l.password;
    return true;
  }
  void ConnectionSetting(void *) override { settingsShown++; }
  // The texts of the boxes shown so far, in order.
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> t;
    for (const auto &b : boxes) t.push_back(b.text);
    return t;
  }

  struct Login {
    bool ok;
    std::string user, password;
  };
  std::vector<Box> boxes;
  std::deque<Login> logins;
  int loginAsked = 0;
  int settingsShown = 0;
};

// Collects the trace while the object lives.
class CaptureTrace {
 public:
  CaptureTrace() { dlink::trace_set_sink(&CaptureTrace::Sink, this); }
  ~CaptureTrace() { dlink::trace_set_sink(nullptr, nullptr); }
  std::string text;

 private:
  static void Sink(const char *t, void *user) { static_cast<CaptureTrace *>(user)->text += t; }
};
