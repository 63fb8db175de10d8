#include "station/UserConfig.h"

#include <wx/convauto.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

namespace {

// wxFileConfig asserts on some lines it reads, such as a value without a name
// ("=value") or a group heading that comes twice, and in the station's window
// the toolkit shows an assertion dialog for each, whose Stop ends the program.
// A settings file edited by hand must not do that: while the file is read such
// assertions are only counted, and reported afterwards as an ordinary warning.
// (wxFileConfig keeps those lines, nothing reads them, and a later save writes
// them back unchanged.)
int unreadableLines = 0;
wxAssertHandler_t handlerBefore = nullptr;

void CountUnreadableLine(const wxString &, int, const wxString &, const wxString &, const wxString &) {
  ++unreadableLines;
}

const wxString &ReadWithoutAssertions(const wxString &path) {
  unreadableLines = 0;
  handlerBefore = wxSetAssertHandler(CountUnreadableLine);
  return path;
}

}  // namespace

UserConfig::UserConfig(const wxString &path)
    : wxFileConfig(wxEmptyString, wxEmptyString, ReadWithoutAssertions(path), wxEmptyString, wxCONFIG_USE_LOCAL_FILE,
                   wxConvAuto()) {
  wxSetAssertHandler(handlerBefore);
  if (unreadableLines > 0)
    wxLogWarning("The settings file %s has lines that cannot be read (a value without a setting name, a group "
                 "heading that comes twice); they are ignored.",
                 path);
  // Patterns and paths may hold "$"; they are settings, not shell words.
  SetExpandEnvVars(false);
  // Every successful write is saved at once. After a failed one the object
  // holds what the file holds; saving again on destruction could only fail
  // the same way, with a log message nobody asked for.
  DisableAutoSave();
}

UserConfig::~UserConfig() = default;

wxString UserConfig::GetConfigPath(const wxString &fileName) {
  wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
  wxFileName file(exe.GetPath(), fileName);
  file.MakeAbsolute();
  return file.GetFullPath();
}

bool UserConfig::ReadString(const wxString &key, wxString *value) {
  auto found = defaults_.find(key);
  if (found != defaults_.end()) {
    *value = Read(key, found->second);
    return true;
  }
  return Read(key, value);
}

bool UserConfig::ReadBool(const wxString &key, bool *value) {
  wxString text;
  if (!ReadString(key, &text)) return false;
  *value = text == "true";
  return true;
}

bool UserConfig::WriteString(const wxString &key, const wxString &value) {
  wxString previous;
  const bool hadEntry = Read(key, &previous);
  // A failure is reported to the caller, who shows it; the toolkit would
  // otherwise queue its own message box as well.
  wxLogNull quiet;
  if (!Write(key, value)) return false;
  // A key the file marks unchangeable ("!" before its name) ignores the write
  // and still reports success.
  wxString now;
  if (!Read(key, &now) || now != value) return false;
  if (Flush()) return true;
  if (hadEntry) {
    Write(key, previous);
  } else {
    DeleteEntry(key, false);
  }
  return false;
}

bool UserConfig::WriteBool(const wxString &key, bool value) { return WriteString(key, value ? "true" : "false"); }

bool UserConfig::HasDefault(const wxString &key) const { return defaults_.count(key) != 0; }

wxArrayString UserConfig::GetKnownKeys() const {
  wxArrayString keys;
  for (const auto &entry : defaults_) keys.Add(entry.first);
  return keys;
}

void UserConfig::SetDefault(const wxString &key, const wxString &value) { defaults_[key] = value; }
