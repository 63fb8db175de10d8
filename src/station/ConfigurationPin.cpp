#include "station/ConfigurationPin.h"

#include <crypt.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

bool IsAcceptedHash(const std::string &hash) {
  return hash.rfind("$6$", 0) == 0 || hash.rfind("$y$", 0) == 0;
}

// Compares without stopping at the first difference.
bool SameText(const char *a, const std::string &b) {
  const size_t length = std::strlen(a);
  if (length != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < length; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bool ConfigurationPinMatches(const wxString &entry, const wxString &storedHash) {
  if (entry.empty()) return false;
  const std::string hash = storedHash.utf8_string();
  if (!IsAcceptedHash(hash)) return false;
  const std::string typed = entry.utf8_string();
  if (typed.find('\0') != std::string::npos) return false;  // would be cut short below
  // Large (tens of kilobytes) and must start zeroed.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char *computed = crypt_r(typed.c_str(), hash.c_str(), data.get());
  // libcrypt marks a failure with a text starting with '*' (or null).
  if (computed == nullptr || computed[0] == '*') return false;
  return SameText(computed, hash);
}
