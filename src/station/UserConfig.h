// The station settings: a few choices a supervisor may change on the line,
// kept in a key=value text file ("user.config" beside the executable) with
// built-in defaults per station variant.
//
// A key without a built-in default is not offered in that variant: readers ask
// HasDefault first and take such a setting as off. Boolean settings are stored
// as "true" or "false"; anything else reads as false.
//
// Values are kept as written: "$NAME" is not expanded. The file format escapes
// a backslash as "\\", so a value written here reads back unchanged, while a
// single backslash typed into the file by hand is lost (write "^\\d{10}$" for
// the pattern ^\d{10}$).
//
// A file saved with a byte-order mark (UTF-8, UTF-16 or UTF-32, either byte
// order) is read in its encoding and written back in it, mark included;
// without a mark it is written as UTF-8.
//
// A file that is there but cannot be read (not valid text in the encoding its
// mark names, not a regular file, larger than a settings file can be, refused
// by the system) is never written: the station runs on the built-in defaults,
// says once which file and why (a warning in the log), and every write is
// refused with that reason.
//
// A setting the file holds more than once counts as the file reads from top
// to bottom: each copy replaces the one before, except that a copy marked
// unchangeable ("!" before its name) fixes the setting, and copies after it
// are ignored. Writes change the copy that counts (and are refused when it is
// marked); the other copies stay in the file as they are. The same name in
// other letter cases is the same setting.
//
// Lines the file reader ignores in whole or in part (a line without "=", a
// group heading without its "]" or with text after it) are reported in the
// log with the file and the line, and written back as they were.
//
// A write replaces the file through a new one beside it (safe_replace_file):
// a symbolic link is written through, and the file keeps its permissions,
// its group and its access ACL. A write that would make the file larger than
// the station reads is refused.
#pragma once

#include <wx/arrstr.h>
#include <wx/convauto.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/string.h>

#include <map>
#include <utility>
#include <vector>

// The names of the settings, shared by every reader and writer.
namespace UserConfigKey {
inline constexpr char SerialNumberPattern[] = "SerialNumberPattern";
inline constexpr char OffsetTestEnabled[] = "OffsetTestEnabled";
inline constexpr char OffsetCalibrationEnabled[] = "OffsetCalibrationEnabled";
inline constexpr char ForceRunOffsetTest[] = "ForceRunOffsetTest";
inline constexpr char NeighbourTestEnabled[] = "NeighbourTestEnabled";
// Named for the unused serial-number input layout; nothing reads or writes them.
inline constexpr char SerialNumberEnabled[] = "SerialNumberEnabled";
inline constexpr char AutoStartEnabled[] = "AutoStartEnabled";
// A crypt(3) hash (SHA-512 "$6$" or yescrypt "$y$") of the configuration PIN,
// put into the file by a supervisor; never written by the station.
inline constexpr char ConfigurationPinHash[] = "ConfigurationPinHash";
}  // namespace UserConfigKey

// The settings file as read from disk before the toolkit parses it: what
// UserConfig starts from (see UserConfig.cpp).
struct UserConfigFile {
  explicit UserConfigFile(const wxString &path);
  ~UserConfigFile();
  UserConfigFile(const UserConfigFile &) = delete;
  UserConfigFile &operator=(const UserConfigFile &) = delete;

  wxFileName file;             // the settings file, as a full path
  wxString readError;          // why it cannot be read; empty when it was read or is not there
  wxBOM bom = wxBOM_None;      // the byte-order mark it starts with
  wxString parsedPath;         // the checked text for the toolkit to parse; empty: nothing
  int parsedFd = -1;           // holds that text until the toolkit has read it
  // Copies of settings that do not count, shown to the toolkit as
  // placeholder comments (the first of each pair) and written back as the
  // file had them (the second).
  std::vector<std::pair<wxString, wxString>> setAside;
  wxString duplicates;         // the settings held more than once, for the log
  // Lines the toolkit's reader ignores in whole or in part, for the log.
  struct Complaint {
    size_t line;       // counted from 1
    bool lineIgnored;  // else only the part the text names
    wxString text;
  };
  std::vector<Complaint> complaints;
};

class UserConfig : private UserConfigFile, public wxFileConfig {
 public:
  // Opens the settings file at `path` (a full path; see GetConfigPath). A
  // missing file is no error: reads give the defaults and the first write
  // creates it. A file that cannot be read is reported in the log
  // (GetReadError).
  explicit UserConfig(const wxString &path);
  ~UserConfig() override;

  UserConfig(const UserConfig &) = delete;
  UserConfig &operator=(const UserConfig &) = delete;

  // `fileName` in the folder of the running executable, as a full path.
  static wxString GetConfigPath(const wxString &fileName);

  // With a default for `key`: the file's value, or the default when the file
  // has none; true. Without a default: whether the file has the key, *value
  // receiving it when it has (untouched otherwise).
  bool ReadString(const wxString &key, wxString *value);
  // ReadString; *value becomes whether the text is exactly "true". *value is
  // untouched when ReadString fails.
  bool ReadBool(const wxString &key, bool *value);
  // Writes the value and saves the file at once. True only when the file on
  // disk now holds it; on failure the setting keeps its previous value, the
  // file is left as it was, and GetWriteError says why. Refused: every write
  // when the file could not be read, a setting the file marks unchangeable,
  // a settings text the file's encoding cannot carry (a character beyond
  // U+10FFFF read from a damaged file; also a warning in the log), a file
  // that would grow larger than the station reads, and a file that cannot be
  // written. A file that holds the new value but whose folder could not be
  // flushed to disk counts as saved, with GetWriteWarning saying so.
  bool WriteString(const wxString &key, const wxString &value);
  // WriteString with "true" or "false".
  bool WriteBool(const wxString &key, bool value);

  // Why the file could not be read, naming it; empty when it was read or
  // was not there.
  const wxString &GetReadError() const { return readError; }
  // Why the last write failed, naming the file and its folder; empty after a
  // write that succeeded.
  const wxString &GetWriteError() const { return writeError_; }
  // After a write that succeeded: that it may not survive a power cut (the
  // file holds it, but its folder could not be flushed to disk); empty
  // otherwise.
  const wxString &GetWriteWarning() const { return writeWarning_; }

  // Saving is WriteString's, at once; a flush writes the same text again.
  bool Flush(bool currentOnly = false) override;

  bool HasDefault(const wxString &key) const;
  // The keys with a default, in character-code order.
  wxArrayString GetKnownKeys() const;

 protected:
  // Registers (or replaces) the default of `key`.
  void SetDefault(const wxString &key, const wxString &value);

 private:
  // Writes the whole settings text into the file through a new file in its
  // folder. False, with *refusal saying why, when the file cannot be written
  // or the text holds a character that has no encoding (*unencodable then
  // true). True also when the file holds the text but may lose it in a power
  // cut, *warning then saying so.
  bool SaveFile(wxString *refusal, bool *unencodable, wxString *warning);
  // "user.config in the folder /x", for messages.
  wxString FileNamed() const;

  std::map<wxString, wxString> defaults_;
  wxString writeError_;
  wxString writeWarning_;
};
