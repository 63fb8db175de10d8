#include "station/UserConfig.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/log.h>
#include <wx/stream.h>
#include <wx/stdpaths.h>
#include <wx/strconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/qvsafe.h"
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

// The toolkit's reader also says which lines it ignores (a line without "=",
// a heading without its "]", text after a heading), naming the file it was
// given, which is the checked text in memory ("/proc/self/fd/N"). Its
// messages are silenced while it reads, and the same is said naming the
// settings file (see LineMeaning::complaint). Logging is switched off rather
// than sent to another target, which would first flush the current one and
// show the station's pending messages in the middle of reading.
bool loggingBefore = true;

const wxString &ReadWithoutAssertions(const wxString &path) {
  unreadableLines = 0;
  handlerBefore = wxSetAssertHandler(CountUnreadableLine);
  loggingBefore = wxLog::EnableLogging(false);
  return path;
}

void ReadWithAssertions() {
  wxLog::EnableLogging(loggingBefore);
  wxSetAssertHandler(handlerBefore);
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

// What the toolkit writes, in a string. Its own memory stream grows by each
// line written, which makes saving a large file take time that grows with the
// square of its size.
class TextOutput : public wxOutputStream {
 public:
  std::string bytes;

 protected:
  size_t OnSysWrite(const void *buffer, size_t size) override {
    bytes.append(static_cast<const char *>(buffer), size);
    return size;
  }
};

// A settings file is a few hundred bytes; anything near this is not one, and
// is not read into memory.
constexpr size_t kMaxFileBytes = 1 << 20;

// The whole file at `path`. False with *why when it is there but cannot be
// read; true with *bytes empty when it is not there.
bool ReadWholeFile(const std::string &path, std::string *bytes, wxString *why) {
  bytes->clear();
  // Without blocking: a named pipe put in the file's place must not stop the
  // station at start-up.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *why = wxString::FromUTF8(std::strerror(errno));
    return false;
  }
  bool ok = true;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *why = wxString::FromUTF8(std::strerror(errno));
    ok = false;
  } else if (S_ISDIR(st.st_mode)) {
    *why = "it is a folder";
    ok = false;
  } else if (!S_ISREG(st.st_mode)) {
    *why = "it is not a regular file";
    ok = false;
  }
  char buffer[4096];
  while (ok) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = wxString::FromUTF8(std::strerror(errno));
      ok = false;
    } else if (n == 0) {
      break;
    } else if (bytes->size() + static_cast<size_t>(n) > kMaxFileBytes) {
      *why = wxString::Format("it is larger than %zu bytes", kMaxFileBytes);
      ok = false;
    } else {
      bytes->append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  if (!ok) bytes->clear();
  return ok;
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

const char *EncodingName(wxBOM bom) {
  switch (bom) {
    case wxBOM_UTF8: return "UTF-8";
    case wxBOM_UTF16LE: return "UTF-16 (little-endian)";
    case wxBOM_UTF16BE: return "UTF-16 (big-endian)";
    case wxBOM_UTF32LE: return "UTF-32 (little-endian)";
    case wxBOM_UTF32BE: return "UTF-32 (big-endian)";
    default: return "UTF-8 or Latin-1";
  }
}

// The text of the file's bytes as the toolkit decodes a text file: in the
// encoding of its byte-order mark, without one as UTF-8 or else Latin-1.
// False with *why when they do not decode as a whole.
bool DecodeText(const std::string &bytes, wxBOM bom, std::wstring *text, wxString *why) {
  text->clear();
  if (bytes.empty()) return true;
  wxConvAuto conv;
  size_t length = 0;
  const wxWCharBuffer wide = conv.cMB2WC(bytes.data(), bytes.size(), &length);
  if (length != 0 && length != wxCONV_FAILED && wide.data()) {
    text->assign(wide.data(), length);
    return true;
  }
  size_t markLength = 0;
  if (bom != wxBOM_None) wxConvAuto::GetBOMChars(bom, &markLength);
  if (markLength == bytes.size()) return true;  // the mark alone: an empty file
  *why = wxString::Format("it is not valid %s text, which its byte-order mark says it is", EncodingName(bom));
  return false;
}

// The lines of a text as the toolkit's text files split them: at LF, CR LF
// and a lone CR.
std::vector<std::wstring> SplitLines(const std::wstring &text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\r' && text[i] != L'\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The toolkit's reading of names in the file: a backslash takes the next
// character as it is.
std::wstring WithoutEscapes(const std::wstring &name) {
  std::wstring out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == L'\\' && ++i == name.size()) break;
    out += name[i];
  }
  return out;
}

// A group heading's path as the toolkit resolves it: split at '/', "." and
// empty parts dropped, ".." going up (its handling of a "." part, which also
// joins it to the next part, included).
std::vector<std::wstring> GroupPath(const std::wstring &path) {
  std::vector<std::wstring> parts;
  std::wstring current;
  for (size_t i = 0;; ++i) {
    if (i == path.size() || path[i] == L'/') {
      if (current == L".") {
      } else if (current == L"..") {
        if (!parts.empty()) parts.pop_back();
        current.clear();
      } else if (!current.empty()) {
        parts.push_back(current);
        current.clear();
      }
      if (i == path.size()) break;
    } else {
      current += path[i];
    }
  }
  return parts;
}

std::wstring Lower(const std::wstring &text) {
  std::wstring out = text;
  for (wchar_t &c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

// What one line of the file is to the toolkit's reader: a group heading (its
// path), a setting (its name, whether marked unchangeable) or neither. Read
// as the toolkit reads it, up to a NUL.
struct LineMeaning {
  enum Kind { kOther, kGroup, kSetting } kind = kOther;
  std::vector<std::wstring> group;
  std::wstring name;
  bool unchangeable = false;
  // What the toolkit's reader complains of in the line, and whether it
  // ignores the whole line for it (an error) or only the part named (a
  // warning); empty when it takes the line as it is.
  std::wstring complaint;
  bool lineIgnored = false;
};

LineMeaning MeaningOf(const std::wstring &line) {
  LineMeaning meaning;
  const wchar_t *p = line.c_str();
  while (*p != 0 && std::iswspace(static_cast<wint_t>(*p))) ++p;
  if (*p == 0 || *p == L';' || *p == L'#') return meaning;
  const wchar_t *end = p;
  if (*p == L'[') {
    while (*++end != L']') {
      if (*end == L'\\') ++end;
      if (*end == L'\n' || *end == 0) break;
    }
    if (*end != L']') {
      meaning.complaint = L"the group heading has no closing \"]\"";
      meaning.lineIgnored = true;
      return meaning;
    }
    meaning.kind = LineMeaning::kGroup;
    meaning.group = GroupPath(L"/" + WithoutEscapes(std::wstring(p + 1, end)));
    // Only blanks and a comment may follow the heading.
    const wchar_t *rest = end + 1;
    while (*rest == L' ' || *rest == L'\t') ++rest;
    if (*rest != 0 && *rest != L'#' && *rest != L';')
      meaning.complaint = L"\"" + std::wstring(rest) + L"\" after the group heading is ignored";
    return meaning;
  }
  while (*end != 0 && *end != L'=') {
    if (*end == L'\\' && *++end == 0) break;
    ++end;
  }
  std::wstring name(p, end);
  // Trailing blanks go as the toolkit trims them: ASCII white space only.
  while (!name.empty() && name.back() < 127 && std::iswspace(static_cast<wint_t>(name.back()))) name.pop_back();
  name = WithoutEscapes(name);
  while (*end != 0 && std::iswspace(static_cast<wint_t>(*end))) ++end;
  if (*end != L'=') {
    meaning.complaint = L"\"=\" is missing after the setting name";
    meaning.lineIgnored = true;
    return meaning;
  }
  meaning.unchangeable = !name.empty() && name[0] == L'!';
  if (meaning.unchangeable) name.erase(0, 1);
  if (name.empty()) return meaning;  // the toolkit's own trouble, counted while it reads
  meaning.kind = LineMeaning::kSetting;
  meaning.name = name;
  return meaning;
}

// Of each setting the file holds more than once (in the same group, in any
// letter case), the copies that do not count: reading from the top, a copy
// replaces the one before unless that one was marked unchangeable. *held
// describes the settings held more than once, for the log.
std::vector<bool> CopiesThatDoNotCount(const std::vector<std::wstring> &lines, wxString *held) {
  struct Copies {
    size_t counts = 0;
    bool fixed = false;
    std::wstring shownName;
    std::vector<size_t> lines;
  };
  using Key = std::pair<std::vector<std::wstring>, std::wstring>;
  std::map<Key, Copies> settings;
  std::vector<Key> order;
  std::vector<bool> aside(lines.size(), false);
  std::vector<std::wstring> group;
  for (size_t i = 0; i < lines.size(); ++i) {
    const LineMeaning meaning = MeaningOf(lines[i]);
    if (meaning.kind == LineMeaning::kGroup) {
      group = meaning.group;
      for (std::wstring &part : group) part = Lower(part);
      continue;
    }
    if (meaning.kind != LineMeaning::kSetting) continue;
    const Key key(group, Lower(meaning.name));
    auto found = settings.find(key);
    if (found == settings.end()) {
      settings[key] = Copies{i, meaning.unchangeable, meaning.name, {i}};
      order.push_back(key);
      continue;
    }
    Copies &copies = found->second;
    copies.lines.push_back(i);
    if (copies.fixed) {
      aside[i] = true;
    } else {
      aside[copies.counts] = true;
      copies.counts = i;
      copies.fixed = meaning.unchangeable;
    }
  }
  for (const Key &key : order) {
    const Copies &copies = settings[key];
    if (copies.lines.size() < 2) continue;
    wxString where;
    for (size_t line : copies.lines) where += wxString::Format("%s%zu", where.empty() ? "" : ", ", line + 1);
    *held += wxString::Format("%s%s (lines %s: line %zu counts)", held->empty() ? "" : "; ",
                              wxString(copies.shownName), where, copies.counts + 1);
  }
  return aside;
}

// The text in a file in memory, as UTF-32 in the machine's order, which
// carries every character a decoding gives; *path names it for opening.
// False with errno set when it cannot be made.
bool TextInMemory(const std::wstring &text, int *fd, wxString *path) {
  *fd = memfd_create("user.config", MFD_CLOEXEC);
  if (*fd < 0) return false;
  const char *data = reinterpret_cast<const char *>(text.data());
  for (size_t done = 0, size = text.size() * sizeof(wchar_t); done < size;) {
    const ssize_t n = write(*fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  *path = wxString::Format("/proc/self/fd/%d", *fd);
  // Opened again by name: without /proc the toolkit would find nothing there
  // and read an empty file.
  if (access(path->utf8_string().c_str(), R_OK) != 0) {
    path->clear();
    return false;
  }
  return true;
}

}  // namespace

// The toolkit keeps one entry per setting name, but a copy marked
// unchangeable after an earlier copy of the same name becomes a second entry,
// and which of the two a read or a write then finds depends on what other
// settings the file holds. So the toolkit is shown only the copy that counts
// of each setting; the others become placeholder comments, put back as they
// were when the file is written.
UserConfigFile::UserConfigFile(const wxString &path) {
  // The file as the toolkit would resolve it (a relative name from the
  // user's configuration folder).
  file.Assign(path);
  file.MakeAbsolute(wxStandardPaths::Get().GetUserConfigDir());
  const wxString fullPath = file.GetFullPath();

  std::string bytes;
  wxString why;
  std::wstring text;
  if (ReadWholeFile(fullPath.utf8_string(), &bytes, &why)) {
    char head[4] = {};
    const size_t headLength = std::min(bytes.size(), sizeof head);
    if (headLength > 0) std::memcpy(head, bytes.data(), headLength);
    const wxBOM detected = headLength > 0 ? wxConvAuto::DetectBOM(head, headLength) : wxBOM_None;
    bom = detected == wxBOM_Unknown ? wxBOM_None : detected;
    DecodeText(bytes, bom, &text, &why);
  }
  if (!why.empty()) {
    readError = wxString::Format("The settings file %s cannot be read: %s.", fullPath, why);
    bom = wxBOM_None;
    return;
  }
  if (text.empty()) return;

  std::vector<std::wstring> lines = SplitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const LineMeaning meaning = MeaningOf(lines[i]);
    if (!meaning.complaint.empty()) complaints.push_back({i + 1, meaning.lineIgnored, wxString(meaning.complaint)});
  }
  const std::vector<bool> aside = CopiesThatDoNotCount(lines, &duplicates);
  // A placeholder no line of the file starts with.
  std::wstring marker = L"#\u241Fset aside ";
  for (bool clash = true; clash;) {
    clash = false;
    for (const std::wstring &line : lines) clash = clash || line.compare(0, marker.size(), marker) == 0;
    if (clash) marker += L'#';
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!aside[i]) continue;
    const std::wstring placeholder = marker + std::to_wstring(i);
    setAside.emplace_back(wxString(placeholder), wxString(lines[i]));
    lines[i] = placeholder;
  }

  std::wstring shown;
  for (const std::wstring &line : lines) shown += line + L'\n';
  if (!TextInMemory(shown, &parsedFd, &parsedPath)) {
    readError = wxString::Format("The settings file %s cannot be read: %s.", fullPath,
                                 wxString::FromUTF8(std::strerror(errno != 0 ? errno : ENOMEM)));
    bom = wxBOM_None;
    setAside.clear();
    duplicates.clear();
    complaints.clear();
  }
}

UserConfigFile::~UserConfigFile() {
  if (parsedFd >= 0) close(parsedFd);
}

UserConfig::UserConfig(const wxString &path)
    : UserConfigFile(path),
      wxFileConfig(wxEmptyString, wxEmptyString, ReadWithoutAssertions(parsedPath), wxEmptyString,
                   parsedPath.empty() ? 0 : wxCONFIG_USE_LOCAL_FILE, wxMBConvUTF32()) {
  ReadWithAssertions();
  const wxString fullPath = file.GetFullPath();
  if (parsedFd >= 0) {
    close(parsedFd);
    parsedFd = -1;
  }
  if (!readError.empty())
    wxLogWarning("%s The station uses its built-in settings and saves none until the file is mended.", readError);
  // The station runs on with the rest of the file: a warning, not an error.
  for (const Complaint &complaint : complaints)
    wxLogWarning(complaint.lineIgnored ? "The settings file %s, line %zu: %s; the line is ignored."
                                       : "The settings file %s, line %zu: %s.",
                 fullPath, complaint.line, complaint.text);
  if (unreadableLines > 0)
    wxLogWarning("The settings file %s has lines that cannot be read (a value without a setting name, a group "
                 "heading that comes twice); they are ignored.",
                 fullPath);
  if (!duplicates.empty())
    wxLogWarning("The settings file %s holds settings more than once; the last copy counts, or the first one "
                 "marked unchangeable: %s.",
                 fullPath, duplicates);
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
  writeError_.clear();
  writeWarning_.clear();
  if (!readError.empty()) {
    writeError_ = readError + " The setting was not saved.";
    return false;
  }
  wxString previous;
  const bool hadEntry = Read(key, &previous);
  wxString refusal;
  bool unencodable = false;
  {
    // A failure is reported to the caller, who shows it; the toolkit would
    // otherwise queue its own message box as well.
    wxLogNull quiet;
    if (!Write(key, value)) {
      writeError_ = wxString::Format("The setting %s cannot be written into the settings file %s.", key, FileNamed());
      return false;
    }
    // A key the file marks unchangeable ("!" before its name) ignores the write
    // and still reports success.
    wxString now;
    if (!Read(key, &now) || now != value) {
      writeError_ = wxString::Format("The settings file %s marks the setting %s unchangeable.", FileNamed(), key);
      return false;
    }
    // The object follows the file: a file that holds the new text keeps the
    // new value here too, also when it may not survive a power cut.
    if (SaveFile(&refusal, &unencodable, &writeWarning_)) return true;
    if (hadEntry) {
      Write(key, previous);
    } else {
      DeleteEntry(key, false);
    }
  }
  writeError_ = refusal;
  // A text the station cannot write comes from the file, which someone must
  // mend; a file that cannot be written is for the one who saved to hear.
  if (unencodable) wxLogWarning("%s", refusal);
  return false;
}

bool UserConfig::Flush(bool) {
  wxString refusal, warning;
  bool unencodable = false;
  return readError.empty() && SaveFile(&refusal, &unencodable, &warning);
}

wxString UserConfig::FileNamed() const {
  return wxString::Format("%s in the folder %s", file.GetFullName(), file.GetPath());
}

bool UserConfig::SaveFile(wxString *refusal, bool *unencodableText, wxString *warning) {
  const wxString fullPath = file.GetFullPath();
  // The whole text as the toolkit would write it, every character checked.
  CheckedUtf8 utf8;
  TextOutput scratch;
  if (!Save(scratch, utf8)) {
    *refusal =
        wxString::Format("The settings file %s cannot be written: the settings text cannot be made.", FileNamed());
    return false;
  }
  uint32_t unencodable = utf8.Unencodable() ? utf8.FirstUnencodable() : 0;
  bool encodable = !utf8.Unencodable();
  std::string bytes = std::move(scratch.bytes);

  // The copies of settings that do not count go back as the file had them.
  if (!setAside.empty()) {
    wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    wxString restored;
    size_t start = 0;
    while (start < text.length()) {
      size_t end = text.find('\n', start);
      if (end == wxString::npos) end = text.length();
      wxString line = text.Mid(start, end - start);
      for (const auto &[placeholder, original] : setAside) {
        if (line != placeholder) continue;
        line = original;
        for (const wxUniChar c : line) {
          if (Encodable(static_cast<wchar_t>(c.GetValue())) || !encodable) continue;
          encodable = false;
          unencodable = c.GetValue();
        }
        break;
      }
      restored += line;
      if (end < text.length()) restored += '\n';
      start = end + 1;
    }
    if (encodable) {
      const wxScopedCharBuffer utf8Text = restored.utf8_str();
      bytes.assign(utf8Text.data(), utf8Text.length());
    }
  }
  if (!encodable) {
    *unencodableText = true;
    *refusal = wxString::Format(
        "The settings file %s holds a character that cannot be written (code %#x); the setting was not "
        "changed and the file was left as it was.",
        FileNamed(), unencodable);
    return false;
  }

  // In the encoding the file was read in, with its byte-order mark.
  std::string out;
  size_t markLength = 0;
  if (bom != wxBOM_None) {
    const char *mark = wxConvAuto::GetBOMChars(bom, &markLength);
    out.assign(mark, markLength);
  }
  if (std::unique_ptr<wxMBConv> conv = ConverterFor(bom)) {
    const wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    size_t encodedLength = 0;
    const wxCharBuffer encoded = conv->cWC2MB(text.wc_str(), text.length(), &encodedLength);
    if (encodedLength == wxCONV_FAILED || (!text.empty() && !encoded.data())) {
      *refusal = wxString::Format("The settings file %s cannot be written: the settings text does not convert to %s.",
                                  FileNamed(), EncodingName(bom));
      return false;
    }
    out.append(encoded.data(), encodedLength);
  } else {
    out += bytes;
  }

  // Saved, it must read back: the reader takes no file larger than this.
  if (out.size() > kMaxFileBytes) {
    *refusal = wxString::Format(
        "The settings file %s was not written: with this setting it would be %zu bytes, larger than the %zu bytes "
        "the station reads; the setting was not changed and the file was left as it was.",
        FileNamed(), out.size(), kMaxFileBytes);
    return false;
  }

  ReplaceResult result;
  if (safe_replace_file(fullPath.utf8_string().c_str(), out.data(), out.size(), nullptr, &result)) return true;
  // The file written may be another one than the name (a link's target).
  const wxString replaced = wxString::FromUTF8(result.file);
  const wxString named = replaced == fullPath ? FileNamed() : FileNamed() + " (a link to " + replaced + ")";
  if (result.inPlace) {
    *warning = wxString::Format(
        "The setting was saved in the settings file %s, but the save may not survive a power cut (%s).", named,
        wxString::FromUTF8(result.failure));
    return true;
  }
  *refusal = wxString::Format("The settings file %s cannot be written (%s); the setting was not changed.", named,
                              wxString::FromUTF8(result.failure));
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
