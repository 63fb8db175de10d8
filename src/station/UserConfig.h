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
#pragma once

#include <wx/arrstr.h>
#include <wx/convauto.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/string.h>

#include <map>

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

class UserConfig : public wxFileConfig {
 public:
  // Opens the settings file at `path` (a full path; see GetConfigPath). A
  // missing file is no error: reads give the defaults and the first write
  // creates it.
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
  // disk now holds it; on failure the setting keeps its previous value and
  // the file is left as it was. A settings text the file's encoding cannot
  // carry (a character beyond U+10FFFF read from a damaged file) is refused
  // with a warning that says so.
  bool WriteString(const wxString &key, const wxString &value);
  // WriteString with "true" or "false".
  bool WriteBool(const wxString &key, bool value);

  bool HasDefault(const wxString &key) const;
  // The keys with a default, in character-code order.
  wxArrayString GetKnownKeys() const;

 protected:
  // Registers (or replaces) the default of `key`.
  void SetDefault(const wxString &key, const wxString &value);

 private:
  // Writes the whole settings text into the file through a temporary file
  // in its folder. False when the file cannot be written or the text holds
  // a character that has no encoding (*refusal then says which).
  bool SaveFile(wxString *refusal);

  std::map<wxString, wxString> defaults_;
  wxFileName file_;          // the file the toolkit reads
  wxBOM bom_ = wxBOM_None;   // the byte-order mark it was read with
};
