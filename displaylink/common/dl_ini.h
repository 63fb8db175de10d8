// Ini files read and written the way the display link libraries expect:
//  - sections "[name]" and keys "key=value"; names compare without regard to
//    ASCII letter case, surrounding blanks ignored;
//  - the first matching section and the first matching key in it win;
//  - a missing file, section or key gives the caller's default;
//  - a value is trimmed of blanks and of one pair of enclosing quotes;
//  - an integer value is read like a C "%d" (or "0x" hexadecimal); an empty
//    value gives the default, text without digits gives 0;
//  - a write replaces the value of the first matching key in place, adds a
//    missing key at the end of its section and a missing section at the end of
//    the file; every other line (other keys, comments, blank lines) stays as it
//    was. The file is replaced through a temporary file in the same folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dlink {

// One ini file held in memory as its lines. Use it to read many keys from one
// file or to change several keys and write them back at once.
class IniDocument {
 public:
  // Loads the file. A missing file gives an empty document and true; false when
  // the file exists but cannot be read.
  bool load(const std::string &path);

  // Text of `key` in `section`, or `def` when missing. With a non-zero
  // `bufsize` the value is cut to bufsize - 1 bytes, like a fixed text buffer.
  std::string get_string(const std::string &section, const std::string &key,
                         const std::string &def, std::size_t bufsize = 0) const;
  // Integer value of `key` in `section`, or `def` when missing or empty.
  int get_int(const std::string &section, const std::string &key, int def) const;
  // True when the section holds the key.
  bool has_key(const std::string &section, const std::string &key) const;

  // Sets `key` of `section` to `value` (adding key or section when missing).
  // Values holding a line break are refused (false).
  bool set_string(const std::string &section, const std::string &key, const std::string &value);
  bool set_int(const std::string &section, const std::string &key, int value);

  // Writes the document to `path`, whole or not at all, as every file that
  // replaces an older one is written (safe_replace_file: the file keeps its
  // rights, a link is written through). False on failure, the old file then
  // untouched.
  bool save(const std::string &path) const;

  // Text of the whole document as it would be saved.
  std::string text() const;

 private:
  struct Line {
    std::string raw;  // the line without its end
  };
  // Index range [begin, end) of the body lines of the first matching section;
  // begin = index of the header line + 1. Returns false when missing.
  bool find_section(const std::string &section, std::size_t &begin, std::size_t &end) const;
  long find_key(std::size_t begin, std::size_t end, const std::string &key) const;

  std::vector<Line> lines_;
  std::string eol_ = "\n";
  bool final_eol_ = true;
  bool bom_ = false;  // the file began with a UTF-8 byte order mark, written back with it
};

// Profile-function style helpers: each reads or rewrites the file on every call.
std::string ini_get_string(const std::string &path, const std::string &section,
                           const std::string &key, const std::string &def, std::size_t bufsize = 0);
int ini_get_int(const std::string &path, const std::string &section, const std::string &key, int def);
// Writes one key back in place; false when the file cannot be read or written.
bool ini_write_string(const std::string &path, const std::string &section, const std::string &key,
                      const std::string &value);

// Parses an integer value as the profile functions do; false when the text is empty.
bool ini_parse_int(const std::string &text, int &out);

}  // namespace dlink
