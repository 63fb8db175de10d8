#include "station/UserConfig.h"

#include <wx/convauto.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

UserConfig::UserConfig(const wxString &path)
    : wxFileConfig(wxEmptyString, wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE, wxConvAuto()) {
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
