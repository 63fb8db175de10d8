/*
 * Sets defaults by station kind: both get the serial-number pattern, and the early return keeps
 * the four test switches from the service centre.
 */
#include "station/IntegrationTestUserConfig.h"

IntegrationTestUserConfig::IntegrationTestUserConfig(const wxString &path, bool serviceCentre) : UserConfig(path) {
  SetDefault(UserConfigKey::SerialNumberPattern, "^.+$");
  if (serviceCentre) return;
  SetDefault(UserConfigKey::OffsetTestEnabled, "true");
  SetDefault(UserConfigKey::OffsetCalibrationEnabled, "false");
  SetDefault(UserConfigKey::ForceRunOffsetTest, "false");
  SetDefault(UserConfigKey::NeighbourTestEnabled, "true");
}
