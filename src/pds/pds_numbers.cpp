#include "pds/pds_numbers.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace pds {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Where the number proper starts: after leading white space and a plus sign
// (from_chars takes neither); npos when nothing follows or a minus follows
// the plus.
size_t SignStart(const std::string &s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  bool plus = i < s.size() && s[i] == '+';
  if (plus) ++i;
  if (i >= s.size() || (plus && s[i] == '-')) return std::string::npos;
  return i;
}

}  // namespace

bool ParseInt(const wxString &text, int32_t *out) {
  const std::string s = text.utf8_string();
  size_t i = SignStart(s);
  if (i == std::string::npos) return false;
  int64_t v = 0;
  const char *last = s.data() + s.size();
  auto [end, ec] = std::from_chars(s.data() + i, last, v, 10);
  if (ec != std::errc() || end != last) return false;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool ParseNumber(const wxString &text, double *out) {
  const std::string s = text.utf8_string();
  size_t i = SignStart(s);
  if (i == std::string::npos) return false;
  double v = 0;
  const char *last = s.data() + s.size();
  // Decimal notation only (no hexadecimal); infinity and NaN are refused below.
  auto [end, ec] = std::from_chars(s.data() + i, last, v, std::chars_format::general);
  if (ec != std::errc() || end != last || !std::isfinite(v)) return false;
  if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) return false;
  *out = v;
  return true;
}

wxString FormatInt(int32_t value, int width) {
  char buf[32];
  snprintf(buf, sizeof buf, "%*i", width, static_cast<int>(value));
  return wxString::FromAscii(buf);
}

wxString FormatFixed2(double value) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  if (ec != std::errc()) return wxString("0.00");
  return wxString::FromAscii(buf, static_cast<size_t>(end - buf));
}

std::string TextToDevice(const wxString &text, size_t limit) {
  std::string s = text.utf8_string();
  const size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  if (s.size() <= limit) return s;
  size_t n = limit;
  // Step back over continuation bytes to the start of the cut character.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

}  // namespace pds
