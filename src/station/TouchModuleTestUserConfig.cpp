/*
 * Gives two settings built-in defaults, which values in the file override.
 */
#include "station/TouchModuleTestUserConfig.h"

TouchModuleTestUserConfig::TouchModuleTestUserConfig(const wxString &path) : UserConfig(path) {
  // As a regular expression, this matches any non-empty single line.
  SetDefault(UserConfigKey::SerialNumberPattern, "^.+$");
  SetDefault(UserConfigKey::NeighbourTestEnabled, "true");
}
