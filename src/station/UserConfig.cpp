#include "station/UserConfig.h"

#include <wx/file.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/stdpaths.h>
#include <wx/strconv.h>

#include <cwchar>
#include <memory>
#include <string>

#include "usb/TextBytes.h"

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

// A character that UTF-8, UTF-16 and UTF-32 all can carry, and no NUL inside
// a line.
bool Encodable(wchar_t c) {
  const auto code = static_cast<wxUint32>(c);
  return code != 0 && IsUnicodeScalar(code);
}

// UTF-8 that never reaches the toolkit's assertion on a character without an
// encoding (which would end the write with the file cut short): such a
// character is written as '?' into the scratch text and remembered, and the
// write is then refused.
class CheckedUtf8 : public wxMBConvStrictUTF8 {
 public:
  size_t FromWChar(char *dst, size_t dstLen, const wchar_t *src, size_t srcLen = wxNO_LEN) const override {
    const size_t n = srcLen == wxNO_LEN ? std::wcslen(src) + 1 : srcLen;
    std::wstring checked(src, n);
    for (size_t i = 0; i < n; ++i) {
      if (Encodable(checked[i]) || (checked[i] == 0 && i + 1 == n)) continue;
      if (!unencodable_) first_ = static_cast<uint32_t>(checked[i]);
      unencodable_ = true;
      checked[i] = L'?';
    }
    return wxMBConvStrictUTF8::FromWChar(dst, dstLen, checked.data(), n);
  }
  wxMBConv *Clone() const override { return new CheckedUtf8(*this); }

  bool Unencodable() const { return unencodable_; }
  uint32_t FirstUnencodable() const { return first_; }

 private:
  mutable bool unencodable_ = false;
  mutable uint32_t first_ = 0;
};

// The byte-order mark a file starts with; none for a missing or short file.
wxBOM FileBom(const wxFileName &file) {
  wxLogNull quiet;
  wxFile f;
  if (!file.FileExists() || !f.Open(file.GetFullPath())) return wxBOM_None;
  char head[4];
  const ssize_t n = f.Read(head, sizeof head);
  if (n <= 0) return wxBOM_None;
  const wxBOM bom = wxConvAuto::DetectBOM(head, static_cast<size_t>(n));
  return bom == wxBOM_Unknown ? wxBOM_None : bom;
}

// The converter of an encoding with a byte-order mark; null for UTF-8.
std::unique_ptr<wxMBConv> ConverterFor(wxBOM bom) {
  switch (bom) {
    case wxBOM_UTF16LE: return std::make_unique<wxMBConvUTF16LE>();
    case wxBOM_UTF16BE: return std::make_unique<wxMBConvUTF16BE>();
    case wxBOM_UTF32LE: return std::make_unique<wxMBConvUTF32LE>();
    case wxBOM_UTF32BE: return std::make_unique<wxMBConvUTF32BE>();
    default: return nullptr;
  }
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
  // The file as the toolkit resolves it (a relative name from the user's
  // configuration folder), and the encoding it was read in.
  file_.Assign(path);
  file_.MakeAbsolute(wxStandardPaths::Get().GetUserConfigDir());
  bom_ = FileBom(file_);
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
  wxString refusal;
  {
    // A failure is reported to the caller, who shows it; the toolkit would
    // otherwise queue its own message box as well.
    wxLogNull quiet;
    if (!Write(key, value)) return false;
    // A key the file marks unchangeable ("!" before its name) ignores the write
    // and still reports success.
    wxString now;
    if (!Read(key, &now) || now != value) return false;
    if (SaveFile(&refusal)) return true;
    if (hadEntry) {
      Write(key, previous);
    } else {
      DeleteEntry(key, false);
    }
  }
  if (!refusal.empty()) wxLogWarning("%s", refusal);
  return false;
}

bool UserConfig::SaveFile(wxString *refusal) {
  // The whole text as the toolkit would write it, every character checked.
  CheckedUtf8 utf8;
  wxMemoryOutputStream scratch;
  if (!Save(scratch, utf8)) return false;
  if (utf8.Unencodable()) {
    *refusal = wxString::Format(
        "The settings file %s holds a character that cannot be written (code %#x); the setting was not "
        "changed and the file was left as it was.",
        file_.GetFullPath(), utf8.FirstUnencodable());
    return false;
  }
  const size_t length = scratch.GetLength();
  std::string bytes(length, '\0');
  if (length > 0) scratch.CopyTo(bytes.data(), length);

  // In the encoding the file was read in, with its byte-order mark.
  std::string out;
  size_t markLength = 0;
  if (bom_ != wxBOM_None) {
    const char *mark = wxConvAuto::GetBOMChars(bom_, &markLength);
    out.assign(mark, markLength);
  }
  if (std::unique_ptr<wxMBConv> conv = ConverterFor(bom_)) {
    const wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    size_t encodedLength = 0;
    const wxCharBuffer encoded = conv->cWC2MB(text.wc_str(), text.length(), &encodedLength);
    if (encodedLength == wxCONV_FAILED || (!text.empty() && !encoded.data())) return false;
    out.append(encoded.data(), encodedLength);
  } else {
    out += bytes;
  }

  wxTempFile temp;
  return temp.Open(file_.GetFullPath()) && temp.Write(out.data(), out.size()) && temp.Commit();
}

bool UserConfig::WriteBool(const wxString &key, bool value) { return WriteString(key, value ? "true" : "false"); }

bool UserConfig::HasDefault(const wxString &key) const { return defaults_.count(key) != 0; }

wxArrayString UserConfig::GetKnownKeys() const {
  wxArrayString keys;
  for (const auto &entry : defaults_) keys.Add(entry.first);
  return keys;
}

void UserConfig::SetDefault(const wxString &key, const wxString &value) { defaults_[key] = value; }
