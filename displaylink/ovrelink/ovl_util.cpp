// Text helpers of the display control library.
#include <termios.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <climits>
#include <sstream>
#include <locale>

#include "displaylink/ovrelink/ovl_internal.h"

namespace ovl {

// Turns the texts of port names, settings and display replies into numbers, host names, device
// paths and termios speeds. The helpers keep no state: parse_int does the strict number work, and
// the pair, port, COM and baud parsers build on it, with trim applied first where blanks are
// allowed. Failure is told by false, an empty string, 0 or the caller's fallback, and output
// arguments are written only on success.
static bool iequals_prefix(const std::string &text, const char *prefix) {
  size_t i = 0;
  for (; prefix[i]; i++) {
    if (i >= text.size()) return false;
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

static std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
  return s.substr(b, e - b);
}

bool parse_int(const std::string &text, int *value) {
  if (text.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (text[0] == '+' || text[0] == '-') {
    neg = text[0] == '-';
    i = 1;
  }
  if (i >= text.size()) return false;
  long long v = 0;
  for (; i < text.size(); i++) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    v = v * 10 + (text[i] - '0');
    // Stopping here keeps v far from overflow, while 2147483648 still passes so that "-2147483648"
    // can be negated to INT_MIN; without the minus the range check below refuses it.
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (neg) v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

bool parse_int_pair(const std::string &text, int *a, int *b) {
  size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  int x, y;
  // Text after the first comma goes whole to parse_int, so "1,2,3" fails on "2,3".
  if (!parse_int(trim(text.substr(0, comma)), &x) || !parse_int(trim(text.substr(comma + 1)), &y))
    return false;
  *a = x;
  *b = y;
  return true;
}

double parse_seconds(const std::string &text, double fallback) {
  std::istringstream in(trim(text));
  in.imbue(std::locale::classic());
  double v;
  // eof() demands that the whole text was used, so "10s" gives the fallback.
  if (!(in >> v) || !in.eof() || !std::isfinite(v) || v < 0 || v > 3600) return fallback;
  return v;
}

bool parse_lan_port(const std::string &text, std::string *host, int *port) {
  if (!iequals_prefix(text, "LAN")) return false;
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon <= 3) return false;
  std::string h = text.substr(3, colon - 3);
  int p;
  if (!parse_int(text.substr(colon + 1), &p) || p < 1 || p > 65535) return false;
  for (char c : h)
    if (static_cast<unsigned char>(c) <= ' ') return false;
  *host = h;
  *port = p;
  return true;
}

std::string serial_device_path(const std::string &port) {
  if (!port.empty() && port[0] == '/') return port;
  if (!iequals_prefix(port, "COM")) return std::string();
  int n;
  std::string digits = port.substr(3);
  // parse_int would take a sign, so it is refused here; "COM3" becomes /dev/ttyS2.
  if (digits.empty() || digits[0] == '+' || digits[0] == '-' || !parse_int(digits, &n) || n < 1 ||
      n > 256)
    return std::string();
  return "/dev/ttyS" + std::to_string(n - 1);
}

unsigned baud_constant(const std::string &text) {
  static const struct {
    int rate;
    speed_t speed;
  } table[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
               {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
               {230400, B230400}, {460800, B460800}, {921600, B921600}};
  int rate;
  // 0 marks an unknown rate, which open_serial takes as failure.
  if (!parse_int(trim(text), &rate)) return 0;
  for (const auto &e : table)
    if (e.rate == rate) return e.speed;
  return 0;
}

}  // namespace ovl
