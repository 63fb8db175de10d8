// Key/value setup files: lines of the form key=value, read once and looked up by key.
//
// Every line of the input is kept, in order and unchanged, except lines that begin
// with "//". A look-up takes the first line that starts with the key immediately
// followed by "="; the value is the rest of the line without trailing white space.
// Numbers are parsed the same way whatever the process locale is.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

class ConfigFile {
 public:
  // Reads the file at `path`; a missing or unreadable file leaves the object empty.
  explicit ConfigFile(const wxString &path);
  // An empty object, to be filled with ParseFile or ParseText.
  ConfigFile();
  ~ConfigFile();

  ConfigFile(const ConfigFile &) = delete;
  ConfigFile &operator=(const ConfigFile &) = delete;

  // Replaces the lines by those of the file. The encoding is detected: a byte-order
  // mark selects UTF-8/16/32, otherwise UTF-8 where the bytes are valid UTF-8 and
  // Latin-1 where not. Lines end at CR LF, LF or a lone CR. False when the file
  // does not exist or cannot be read (the object is then empty).
  bool ParseFile(const wxString &path);
  // Every line of a text file, decoded as ParseFile decodes it but with
  // nothing dropped. False when the file does not exist or cannot be read.
  static bool ReadTextLines(const wxString &path, wxArrayString *lines);
  // Replaces the lines by those of a memory buffer of `length` bytes (UTF-8, or
  // Latin-1 when not valid UTF-8; the text ends at the first zero byte). CR
  // characters are dropped and lines end at LF. Always true.
  bool ParseText(const char *bytes, unsigned length);

  // Number of kept lines; 0 for an empty, missing or unreadable file.
  int GetCount() const;

  // The value of the first line with the key, or an empty text.
  wxString GetString(const wxString &key) const;
  // The value as a base-10 32-bit integer. *out is 0 when there is no number; when
  // a number is followed by other characters *out holds it and the result is false.
  bool GetInt(const wxString &key, long *out) const;
  // The value as a decimal floating-point number (point as separator, exponent
  // allowed), with the same rules as GetInt.
  bool GetDouble(const wxString &key, double *out) const;

  // The kept lines one by one: the line at the cursor (advancing it), or null after
  // the last. The cursor starts at the first line and is reset by each parse.
  const wxString *NextLine();

 private:
  void Keep(const wxString &line);

  wxArrayString lines_;
  size_t cursor_ = 0;
};
