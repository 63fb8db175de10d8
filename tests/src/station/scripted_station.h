// A station whose hooks follow a script: what initialisation, validation,
// the test, post-processing and the result file return, which lines the test
// logs, and what the hooks were called with. Shared by the window tests and
// the batch-mode program they start as a child.
#pragma once

#include <wx/arrstr.h>
#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "station/ProdStationBase.h"
#include "station/StationEvents.h"
#include "station/StationThreads.h"

struct StationScript {
  int init = 0;
  int validate = 0;
  int validateErrorType = 1;  // type of the error a refused validation logs
  int run = 0;
  std::optional<int> post;  // unset: post-processing keeps the result
  int write = 0;
  // Lines the test logs: 'P', 'F' or 'E' (type 0) and the text. Without any,
  // the test logs one line for its own result.
  std::vector<std::pair<char, wxString>> lines;
  uint64_t runMs = 0;             // virtual time the test takes
  bool waitForCancel = false;     // the test runs until it is cancelled
  bool frameActive = true;
  // Worker threads that do not start: any of "init", "validate", "work".
  std::vector<wxString> refused;
  // Hooks that throw std::runtime_error("scripted failure"): the same names.
  std::vector<wxString> throwing;
  bool errorViewsShown = false;   // what ShowErrorViews returns
  int subProgress = -1;           // posted by the test when 0 or more
  // Messages the station meets after the test: "logged" (a warning logged
  // by the test's worker, an error by post-processing), "box" (a yes/no
  // message box, No its default), "safe" (the toolkit's last-resort message),
  // "dialog" (a dialog that is not a message box, which closes itself once
  // shown). Each logs a line of what came of it.
  std::vector<wxString> messages;

  // "init=0,validate=1,run=2,post=1,write=0,lines=P:a|F:b|E:c,refuse=init|work,throw=work,messages=box|safe"
  static StationScript Parse(const wxString &text) {
    StationScript s;
    wxStringTokenizer items(text, ",");
    while (items.HasMoreTokens()) {
      const wxString item = items.GetNextToken();
      const wxString key = item.BeforeFirst('='), value = item.AfterFirst('=');
      long n = 0;
      value.ToLong(&n);
      if (key == "init") s.init = n;
      if (key == "validate") s.validate = n;
      if (key == "run") s.run = n;
      if (key == "post") s.post = n;
      if (key == "write") s.write = n;
      if (key == "sub") s.subProgress = n;
      if (key == "refuse") {
        for (const wxString &kind : wxSplit(value, '|', 0)) s.refused.push_back(kind);
      }
      if (key == "throw") {
        for (const wxString &kind : wxSplit(value, '|', 0)) s.throwing.push_back(kind);
      }
      if (key == "messages") {
        for (const wxString &kind : wxSplit(value, '|', 0)) s.messages.push_back(kind);
      }
      if (key == "lines") {
        wxStringTokenizer lines(value, "|");
        while (lines.HasMoreTokens()) {
          const wxString line = lines.GetNextToken();
          s.lines.emplace_back(static_cast<char>(line[0].GetValue()), line.Mid(2));
        }
      }
    }
    return s;
  }
};

class ScriptedStation : public ProdStationBase {
 public:
  ScriptedStation() : ProdStationBase("Scripted Station", "Scripted Test Station", 5) {}

  StationScript script;

  // What the hooks saw.
  std::vector<wxString> validatedSerials;
  std::vector<int> writerGot;
  std::vector<int> postGot;
  std::vector<bool> errorViewsCalls;
  std::vector<int> hotKeys;
  int productNameCalls = 0;
  std::atomic<int> testsRun{0};
  std::atomic<bool> cancelledAtStart{false};

  // Throws when the script says the hook of `kind` does.
  void MaybeThrow(const char *kind) const {
    for (const wxString &k : script.throwing)
      if (k == kind) throw std::runtime_error("scripted failure");
  }

  int InitStation() override {
    MaybeThrow("init");
    return script.init;
  }

  bool ValidateSerialNumber(const wxString &serial) override {
    validatedSerials.push_back(serial);
    return !serial.StartsWith("bad");
  }

  int ValidateDevice() override {
    QueueStationEvent(this, EVT_VALIDATE_PROGRESS, "Validating", 50);
    MaybeThrow("validate");
    if (script.validate != 0) LogError("Device not found", script.validateErrorType);
    return script.validate;
  }

  bool Scripted(const char *message) const {
    for (const wxString &m : script.messages)
      if (m == message) return true;
    return false;
  }

  int RunTest() override {
    ++testsRun;
    if (!script.waitForCancel) cancelledAtStart = TakeCancelRequest();
    PostTestProgress("Testing", 1);
    if (Scripted("logged")) wxLogWarning("Scripted warning from the test");
    MaybeThrow("work");
    if (script.subProgress >= 0) PostTestSubProgress(script.subProgress);
    if (script.runMs) platform::clock_get()->sleep_us(script.runMs * 1000);
    if (script.waitForCancel) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!TakeCancelRequest()) {
        if (std::chrono::steady_clock::now() > deadline) return LogError("never cancelled", 14);
        std::this_thread::yield();
      }
      return LogFail("Cancelled");
    }
    if (script.lines.empty()) {
      const wxString text = "Scripted test of " + GetSerialNumber();
      if (script.run == 0) return LogPass(text);
      if (script.run == 1) return LogFail(text);
      LogError(text, 0);
      return script.run;
    }
    for (const auto &[kind, text] : script.lines) {
      if (kind == 'P') LogPass(text);
      if (kind == 'F') LogFail(text);
      if (kind == 'E') LogError(text, 0);
    }
    return script.run;
  }

  int PostProcessResult(int result) override {
    postGot.push_back(result);
    MeetMessages();
    return script.post ? *script.post : result;
  }

  int WriteResultFile(int result) override {
    writerGot.push_back(result);
    return script.write;
  }

  void ShowProductName() override { ++productNameCalls; }

  bool ShowErrorViews(bool requestedByHotKey) override {
    errorViewsCalls.push_back(requestedByHotKey);
    return script.errorViewsShown;
  }

  bool OnHotKey(int keyCode) override {
    hotKeys.push_back(keyCode);
    return true;
  }

  void MeetMessages() {
    if (Scripted("logged")) wxLogError("Scripted error after the test");
    if (Scripted("box")) {
      const int answer = wxMessageBox("Scripted question", "Scripted box", wxYES_NO | wxNO_DEFAULT);
      LogPass(answer == wxNO ? "Box answered No" : wxString::Format("Box answered %d", answer));
    }
    if (Scripted("safe")) {
      wxSafeShowMessage("Scripted safe title", "Scripted safe text");
      LogPass("Safe message returned");
    }
    if (Scripted("dialog")) {
      wxDialog dialog(nullptr, wxID_ANY, "Scripted dialog");
      bool shown = false;
      dialog.CallAfter([&dialog, &shown] {
        shown = dialog.IsShown();
        dialog.EndModal(wxID_OK);
      });
      dialog.ShowModal();
      LogPass(shown ? "Dialog shown" : "Dialog not shown");
    }
  }

 protected:
  bool IsFrameActive() const override { return script.frameActive; }
  wxThreadError RunThread(wxThread *thread) override {
    const wxString kind = dynamic_cast<InitThread *>(thread)       ? "init"
                          : dynamic_cast<ValidateThread *>(thread) ? "validate"
                                                                   : "work";
    for (const wxString &refused : script.refused) {
      if (refused == kind) return wxTHREAD_NO_RESOURCE;
    }
    return ProdStationBase::RunThread(thread);
  }
};
