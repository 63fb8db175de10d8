#include "testengine/ConfigFile.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include <wx/convauto.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/strconv.h>
#include <wx/textfile.h>

#include "usb/TextBytes.h"
#include "base/qvlog.h"

namespace {

// White space as the C locale knows it; nothing at or above code 127 counts.
bool IsAsciiSpace(wxUniChar c) {
  const wxUniChar::value_type v = c.GetValue();
  return v == ' ' || v == '\t' || v == '\n' || v == '\v' || v == '\f' || v == '\r';
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The start of a number as the C conversions accept it: leading white space
// skipped, and a '+' sign dropped when a digit (or point) follows, since
// from_chars does not take one.
const char *NumberStart(const std::string &text, bool allowPoint) {
  const char *p = text.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  const char *digits = (*p == '+' || *p == '-') ? p + 1 : p;
  const bool pointThenDigit = allowPoint && digits[0] == '.' && IsAsciiDigit(digits[1]);
  if (!IsAsciiDigit(*digits) && !pointThenDigit) return nullptr;  // no number at all
  return *p == '+' ? p + 1 : p;
}

}  // namespace

ConfigFile::ConfigFile() = default;

ConfigFile::ConfigFile(const wxString &path) { ParseFile(path); }

ConfigFile::~ConfigFile() = default;

void ConfigFile::Keep(const wxString &line) {
  if (!line.StartsWith(wxS("//"))) lines_.Add(line);
}

bool ConfigFile::ReadTextLines(const wxString &path, wxArrayString *lines) {
  QV_ASSERT(lines != nullptr);
  lines->Clear();
  if (!wxFileExists(path)) return false;

  wxLogNull quiet;  // a file that cannot be read is the caller's to report
  wxConvAuto conv(wxFONTENCODING_ISO8859_1);
  wxTextFile file;
  if (!file.Open(path, conv)) return false;
  bool valid = true;
  for (size_t i = 0; i < file.GetLineCount() && valid; ++i) valid = IsValidUnicode(file.GetLine(i));
  if (!valid) {
    file.Close();
    if (!file.Open(path, wxConvISO8859_1)) return false;
  }
  for (size_t i = 0; i < file.GetLineCount(); ++i) lines->Add(file.GetLine(i));
  file.Close();
  return true;
}

bool ConfigFile::ParseFile(const wxString &path) {
  lines_.Clear();
  cursor_ = 0;
  wxArrayString lines;
  if (!ReadTextLines(path, &lines)) return false;
  for (const wxString &line : lines) Keep(line);
  return true;
}

bool ConfigFile::ParseText(const char *bytes, unsigned length) {
  lines_.Clear();
  cursor_ = 0;
  QV_ASSERT(bytes != nullptr || length == 0);
  if (length == 0) return true;

  // The buffer is taken as a C string: it ends at its first zero byte.
  wxString text = TextFromBytes(bytes, length);

  text.Replace(wxS("\r"), wxEmptyString);
  // Walked by index: copying the rest of the text for every line would make
  // a long file cost lines x bytes.
  const size_t size = text.length();
  for (size_t start = 0; start < size;) {
    size_t lf = text.find('\n', start);
    if (lf == wxString::npos) lf = size;
    Keep(text.substr(start, lf - start));
    start = lf + 1;
  }
  return true;
}

int ConfigFile::GetCount() const { return static_cast<int>(lines_.GetCount()); }

wxString ConfigFile::GetString(const wxString &key) const {
  const wxString prefix = key + wxS("=");
  for (const wxString &line : lines_) {
    if (!line.StartsWith(prefix)) continue;
    wxString value = line.Mid(prefix.length());
    size_t end = value.length();
    while (end > 0 && IsAsciiSpace(value[end - 1])) --end;
    value.Truncate(end);
    return value;
  }
  return wxString();
}

bool ConfigFile::GetInt(const wxString &key, long *out) const {
  QV_ASSERT(out != nullptr);
  *out = 0;
  const wxString value = GetString(key);
  if (value.empty()) return false;

  const std::string text(value.utf8_str());
  const char *first = NumberStart(text, false);
  if (first == nullptr) return false;
  const char *last = text.c_str() + text.size();
  long long parsed = 0;
  const auto [ptr, ec] = std::from_chars(first, last, parsed, 10);
  if (ec != std::errc()) return false;
  if (parsed < INT32_MIN || parsed > INT32_MAX) return false;
  *out = static_cast<long>(parsed);
  return ptr == last;
}

bool ConfigFile::GetDouble(const wxString &key, double *out) const {
  QV_ASSERT(out != nullptr);
  *out = 0.0;
  const wxString value = GetString(key);
  if (value.empty()) return false;

  const std::string text(value.utf8_str());
  const char *first = NumberStart(text, true);
  if (first == nullptr) return false;
  const char *last = text.c_str() + text.size();
  double parsed = 0.0;
  const auto [ptr, ec] = std::from_chars(first, last, parsed, std::chars_format::general);
  if (ec != std::errc()) return false;
  *out = parsed;
  return ptr == last;
}

const wxString *ConfigFile::NextLine() {
  if (cursor_ >= lines_.GetCount()) return nullptr;
  return &lines_[cursor_++];
}
