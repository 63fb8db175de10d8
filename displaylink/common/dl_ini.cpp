/*
 * Reads and edits ini text as a list of raw lines, so that a change touches one line and the rest
 * survives a save. Loading splits the bytes into lines and notes the byte order mark, the line end
 * and whether the last line had one; text() puts these back together. Lookups parse the lines
 * afresh on each call: find_section gives a range of line indexes, find_key searches in it, and
 * key_of splits the line found. Those indexes hold only until a line is inserted. The free
 * functions load a document for each call, so a write is a full load, edit and save.
 */
#include "displaylink/common/dl_ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/qvsafe.h"

namespace dlink {
namespace {

// A fixed ASCII set, so the result does not depend on the locale as isspace would.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string trim(const std::string &s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Folds only A-Z; bytes of 0x80 and above, such as UTF-8 letters, must match exactly.
bool equal_nocase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Name of a section header line, or false when the line is no header.
bool header_name(const std::string &raw, std::string &name) {
  std::string t = trim(raw);
  if (t.empty() || t[0] != '[') return false;
  std::size_t close = t.find(']');
  // Without a closing bracket the rest of the line is the name, so "[ab" still opens section "ab".
  // Text after the bracket is ignored.
  name = trim(close == std::string::npos ? t.substr(1) : t.substr(1, close - 1));
  return true;
}

// Key of a "key=value" line, or false for comments and other lines.
bool key_of(const std::string &raw, std::string &key, std::string &value) {
  std::string t = trim(raw);
  // Only ';' starts a comment here: "#a=1" is a line with the key "#a".
  if (t.empty() || t[0] == ';') return false;
  // Splits at the first '=', so a value may hold more of them: "a=b=c" gives key "a" and value
  // "b=c".
  std::size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = trim(t.substr(0, eq));
  value = trim(t.substr(eq + 1));
  return true;
}

std::string unquote(const std::string &v) {
  // The size check keeps a lone quote character from counting as both ends of a pair.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

bool read_all(const std::string &path, std::string &out, bool &missing) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Tells a file that isn't there from one that can't be read; load() treats the first as an
    // empty document.
    missing = (errno == ENOENT || errno == ENOTDIR);
    return false;
  }
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

bool ini_parse_int(const std::string &text, int &out) {
  std::string t = unquote(trim(text));
  if (t.empty()) return false;
  std::size_t i = 0;
  bool neg = false;
  if (t[i] == '+' || t[i] == '-') {
    neg = t[i] == '-';
    ++i;
  }
  int base = 10;
  // The prefix is looked for after the sign, so "-0x10" gives -16. A bare "0x" leaves no digits
  // and gives 0.
  if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  long long v = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = v * base + d;
    // The cap is applied after each digit, so v * base + d stays far inside long long however long
    // the text is. "4294967296" is held at 4294967295 and so also ends up as -1.
    if (v > 0xFFFFFFFFLL) v = 0xFFFFFFFFLL;  // saturate instead of overflowing
  }
  if (neg) v = -v;
  // Values wrap into 32 bits as the profile functions do ("4294967295" is -1).
  out = static_cast<int>(static_cast<unsigned int>(static_cast<unsigned long long>(v) & 0xFFFFFFFFULL));
  return true;
}

bool IniDocument::load(const std::string &path) {
  lines_.clear();
  eol_ = "\n";
  final_eol_ = true;
  bom_ = false;
  std::string data;
  bool missing = false;
  if (!read_all(path, data, missing)) return missing;
  // Skip a UTF-8 byte order mark (and write it back with the file).
  bom_ = data.size() >= 3 && data.compare(0, 3, "\xEF\xBB\xBF") == 0;
  if (bom_) data.erase(0, 3);
  std::size_t crlf = data.find("\r\n");
  // The first line end decides for the whole document: CRLF only if the first LF has a CR before
  // it. A file with mixed ends is written back with that one kind.
  if (crlf != std::string::npos && (data.find('\n') == crlf + 1)) eol_ = "\r\n";
  std::size_t pos = 0;
  // A file ending in LF stops here with pos at the size, so no empty extra line is stored; "a\nb"
  // leaves through the break below with final_eol_ false.
  while (pos < data.size()) {
    std::size_t nl = data.find('\n', pos);
    std::string line = data.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // CRs before a LF belong to the line end (all of them: written back with
    // a LF end, a CR left in the line would be taken for one on the next
    // load); a last line without a LF keeps its CRs.
    while (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back({line});
    if (nl == std::string::npos) {
      final_eol_ = false;
      break;
    }
    pos = nl + 1;
  }
  return true;
}

bool IniDocument::find_section(const std::string &section, std::size_t &begin, std::size_t &end) const {
  std::string name;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // header_name overwrites name on each header, which is why the scan for the section's end can
    // reuse it once the match is made.
    if (!header_name(lines_[i].raw, name) || !equal_nocase(name, trim(section))) continue;
    begin = i + 1;
    end = begin;
    while (end < lines_.size() && !header_name(lines_[end].raw, name)) ++end;
    return true;
  }
  return false;
}

long IniDocument::find_key(std::size_t begin, std::size_t end, const std::string &key) const {
  std::string k, v;
  // Returns the index in lines_, not an offset from begin.
  for (std::size_t i = begin; i < end; ++i)
    if (key_of(lines_[i].raw, k, v) && equal_nocase(k, trim(key))) return static_cast<long>(i);
  return -1;
}

bool IniDocument::has_key(const std::string &section, const std::string &key) const {
  std::size_t b, e;
  return find_section(section, b, e) && find_key(b, e, key) >= 0;
}

std::string IniDocument::get_string(const std::string &section, const std::string &key,
                                    const std::string &def, std::size_t bufsize) const {
  std::string value = def;
  std::size_t b, e;
  if (find_section(section, b, e)) {
    long i = find_key(b, e, key);
    if (i >= 0) {
      std::string k;
      key_of(lines_[static_cast<std::size_t>(i)].raw, k, value);
      value = unquote(value);
    }
  }
  // The cut comes after unquoting and applies to the default too. With bufsize 4, "abcdef" becomes
  // "abc"; a bufsize of 1 gives an empty string.
  if (bufsize > 0 && value.size() > bufsize - 1) value.resize(bufsize - 1);
  return value;
}

int IniDocument::get_int(const std::string &section, const std::string &key, int def) const {
  std::size_t b, e;
  if (!find_section(section, b, e)) return def;
  long i = find_key(b, e, key);
  if (i < 0) return def;
  std::string k, v;
  key_of(lines_[static_cast<std::size_t>(i)].raw, k, v);
  int out;
  // out is set only when parsing succeeds, so an empty value must take def. The quotes are still
  // on v here; ini_parse_int removes them.
  return ini_parse_int(v, out) ? out : def;
}

bool IniDocument::set_string(const std::string &section, const std::string &key, const std::string &value) {
  // These checks come before any edit, so a refusal leaves the document unchanged. A line break, a
  // '=' in the key or a ']' in the section would read back as different lines or names.
  if (value.find_first_of("\r\n") != std::string::npos) return false;
  if (trim(key).empty() || key.find_first_of("\r\n=") != std::string::npos) return false;
  if (section.find_first_of("\r\n]") != std::string::npos) return false;
  std::string line = trim(key) + "=" + value;
  std::size_t b, e;
  if (!find_section(section, b, e)) {
    // Puts one blank line before the new section unless the document is empty or already ends in a
    // blank line.
    if (!lines_.empty() && !trim(lines_.back().raw).empty()) lines_.push_back({""});
    lines_.push_back({"[" + trim(section) + "]"});
    lines_.push_back({line});
    return true;
  }
  long i = find_key(b, e, key);
  if (i >= 0) {
    // The whole line is rebuilt, so the old spacing around '=' and any quotes around the old value
    // go.
    lines_[static_cast<std::size_t>(i)].raw = line;
    return true;
  }
  // After the last non-blank line of the section.
  std::size_t at = e;
  while (at > b && trim(lines_[at - 1].raw).empty()) --at;
  lines_.insert(lines_.begin() + static_cast<long>(at), {line});
  return true;
}

bool IniDocument::set_int(const std::string &section, const std::string &key, int value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", value);
  return set_string(section, key, buf);
}

std::string IniDocument::text() const {
  std::string out = bom_ ? "\xEF\xBB\xBF" : "";
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i].raw;
    // Each line but the last needs an end; the last gets one only if the loaded file had it. An
    // empty document gives no line end at all.
    if (i + 1 < lines_.size() || final_eol_) out += eol_;
  }
  return out;
}

bool IniDocument::save(const std::string &path) const {
  const std::string bytes = text();
  return safe_replace_file(path.c_str(), bytes.data(), bytes.size(), nullptr);
}

std::string ini_get_string(const std::string &path, const std::string &section, const std::string &key,
                           const std::string &def, std::size_t bufsize) {
  IniDocument doc;
  // The result is ignored on purpose: a failed load leaves the document empty, so the lookup falls
  // back to def.
  doc.load(path);
  return doc.get_string(section, key, def, bufsize);
}

int ini_get_int(const std::string &path, const std::string &section, const std::string &key, int def) {
  IniDocument doc;
  doc.load(path);
  return doc.get_int(section, key, def);
}

bool ini_write_string(const std::string &path, const std::string &section, const std::string &key,
                      const std::string &value) {
  IniDocument doc;
  // Must stop here when the file exists but can't be read; saving the empty document would replace
  // its contents with this one key. A missing file passes and is created by the save.
  if (!doc.load(path)) return false;
  if (!doc.set_string(section, key, value)) return false;
  return doc.save(path);
}

}  // namespace dlink
