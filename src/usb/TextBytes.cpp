/*
 * Checks text for valid Unicode and turns raw bytes into text, falling back from UTF-8 to Latin-1.
 */
#include "usb/TextBytes.h"

#include <cstring>

bool IsValidUnicode(const wxString &text) {
  for (wxUniChar c : text)
    if (!IsUnicodeScalar(c.GetValue())) return false;
  return true;
}

wxString TextFromBytes(const char *bytes, size_t length) {
  if (!bytes || length == 0) return wxString();
  const void *nul = memchr(bytes, 0, length);
  const size_t n = nul ? static_cast<size_t>(static_cast<const char *>(nul) - bytes) : length;
  if (n == 0) return wxString();
  wxString s = wxString::FromUTF8(bytes, n);
  // An empty result here means the UTF-8 conversion failed, since n is above 0. A lone byte 0xE9
  // thus becomes U+00E9.
  if (s.empty() || !IsValidUnicode(s)) s = wxString(bytes, wxConvISO8859_1, n);
  return s;
}
