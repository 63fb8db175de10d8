// Settings of the integration-test station. The service centre offers only
// the serial-number pattern.
#pragma once

#include "station/UserConfig.h"

class IntegrationTestUserConfig : public UserConfig {
 public:
  IntegrationTestUserConfig(const wxString &path, bool serviceCentre);
};
