// Everything linkpilot shows to the user goes through this interface: message
// boxes, the login dialog and the connection-setting dialog. The library's own
// implementation uses wx; tests install a scripted one.
#pragma once

#include <string>

namespace linkpilot {

class LinkUi {
 public:
  virtual ~LinkUi() = default;
  // A modal box with an OK button; exclamation selects the exclamation icon.
  virtual void MessageBox(void *parent, const std::string &text, const std::string &caption,
                          bool exclamation) = 0;
  // The "Login" dialog. True on OK with the two texts filled; false on Cancel.
  virtual bool AskLogin(void *parent, std::string *user, std::string *password) = 0;
  // The modal "Connection Setting" dialog.
  virtual void ConnectionSetting(void *parent) = 0;
};

// The interface in use (the wx one unless replaced).
LinkUi &GetLinkUi();
// Replaces it; null restores the wx one.
void SetLinkUi(LinkUi *ui);

// Caption of the library's own message boxes.
extern const char kLibraryCaption[];

}  // namespace linkpilot
