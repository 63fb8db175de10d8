// Settings of the touch-module stations (test and incoming-quality test):
// the serial-number pattern and the neighbour-test mode.
#pragma once

#include "station/UserConfig.h"

class TouchModuleTestUserConfig : public UserConfig {
 public:
  explicit TouchModuleTestUserConfig(const wxString &path);
};
