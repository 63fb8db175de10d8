// The PIN prompt and the configuration dialog, driven through the events a
// supervisor's clicks and typing cause; message boxes are answered by the
// modal recorder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/qvsafe.h"
#include "station/BootstrapConfigurationDialogBase.h"
#include "station/ConfigurationDialog.h"
#include "station/IntegrationTestUserConfig.h"
#include "station/RegexValidator.h"
#include "station/TouchModuleTestUserConfig.h"
#include "tests/support/gui_test.h"
#include "tests/support/failing_flush.h"
#include "tests/support/temp_file.h"

namespace {

namespace Key = UserConfigKey;

// "1234", as `openssl passwd -6 -salt stationsalt 1234` makes it.
const char kPinHash[] =
    "$6$stationsalt$o7QF2GwwRX7I1ptkdtCLpIRP4NN1lFPXbq0rE0VcDMtR6gUyReEZHFfoHidWM0yIqHIpm1EgFLfCqCXgNs2yh1";

// The value of `key` in the file on disk, as a fresh reader sees it.
std::string Stored(const std::string &path, const char *key) {
  // Parsing the file anew keeps a value that only the settings under test hold in memory from
  // passing as stored. A key that cannot be read gives a marker text that no test expects, so a
  // missing key never looks like an empty value.
  IntegrationTestUserConfig fresh(path, false);
  wxString value;
  return fresh.ReadString(key, &value) ? value.utf8_string() : "<none>";
}

// SetValue sends no event, so the box is toggled first and the event sent by hand with the new
// state, in the order of a real click. ProcessWindowEvent runs the handlers before it returns, so
// the caller can check the file at once.
void Click(wxCheckBox *box) {
  box->SetValue(!box->GetValue());
  wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
  event.SetEventObject(box);
  event.SetInt(box->GetValue());
  box->ProcessWindowEvent(event);
}

void Click(wxButton *button) {
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->ProcessWindowEvent(event);
}

// Tab order is kept, so comparing the result checks the order of the pages as well as their names.
std::vector<std::string> PageTexts(wxNotebook *notebook) {
  std::vector<std::string> out;
  for (size_t i = 0; i < notebook->GetPageCount(); ++i) out.push_back(notebook->GetPageText(i).utf8_string());
  return out;
}

// Answers the PIN prompt with `pin` (or `promptAnswer`), message boxes with
// OK, and lets the configuration dialog show for real: `inside` then runs in
// its modal loop, after which the dialog is ended unless `inside` ended it.
// A watchdog ends a dialog that is still up after 10 s.
class DialogDriver {
 public:
  // Read when the prompt comes up, so it can be set after the driver is built but must be set
  // before the dialog is opened.
  std::string pin;
  int promptAnswer = wxID_OK;
  // May stay empty: the dialog then opens and is ended at once. A failed ASSERT in here leaves
  // only this function; the driver still ends the dialog and the test goes on after Open.
  std::function<void(ConfigurationDialog &)> inside;
  // When false, the configuration dialog is answered with wxID_OK without being shown, and
  // `inside` does not run.
  bool showDialog = true;
  std::vector<guitest::ModalSeen> &seen() { return recorder_.seen; }
  // Built anew on each call from all that was seen so far, so counts add up over a test. Warnings
  // and the dialogs themselves are in seen() but not here.
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto &s : recorder_.seen)
      if (s.title == "Error") out.push_back(s.message);
    return out;
  }

 private:
  // Called for each dialog about to go modal. A returned id becomes the dialog's result without
  // showing it; wxID_NONE lets it show and run its own modal loop.
  int Answer(wxDialog *dialog, const guitest::ModalSeen &) {
    if (auto *prompt = dynamic_cast<wxPasswordEntryDialog *>(dialog)) {
      prompt->SetValue(pin);
      return promptAnswer;
    }
    auto *configuration = dynamic_cast<ConfigurationDialog *>(dialog);
    if (configuration == nullptr) return wxID_OK;
    if (!showDialog) return wxID_OK;
    // Queued, not called here, because the dialog is not modal yet: `inside` needs the running
    // loop so that IsModal and EndModal work as they do for a supervisor.
    configuration->CallAfter([this, configuration] {
      if (inside) inside(*configuration);
      // `inside` may have clicked Close, and a modal loop must not be ended twice. wxID_CANCEL
      // therefore tells the test that the dialog had not ended itself.
      if (configuration->IsModal()) configuration->EndModal(wxID_CANCEL);
    });
    // Held in a member because the timer has to live on after this function returns; a local one
    // would stop as it is destroyed.
    watchdog_ = std::make_unique<wxTimer>();
    watchdog_->Bind(wxEVT_TIMER, [configuration](wxTimerEvent &) {
      ADD_FAILURE() << "the configuration dialog was still open after 10 s";
      // wxID_ABORT differs from the driver's usual wxID_CANCEL, so a test that checks the result
      // fails on it too.
      if (configuration->IsModal()) configuration->EndModal(wxID_ABORT);
    });
    watchdog_->StartOnce(10000);
    return wxID_NONE;
  }

  std::unique_ptr<wxTimer> watchdog_;
  // Declared last, so it is destroyed first: its callback uses the other members through `this`
  // and must not outlive them.
  guitest::ModalRecorder recorder_{[this](wxDialog *d, const guitest::ModalSeen &s) { return Answer(d, s); }};
};

class ConfigurationDialogTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Needs `dir` declared before it, as members are initialised in that order. This only names the
  // file; tests that write nothing start without one.
  std::string path = dir.path("user.config");

  // Opens the dialog on `settings` directly (no PIN prompt).
  // The driver is set up by the caller before this.
  int Open(UserConfig &settings) {
    // The dialog keeps using `settings` while it is open and is gone when this returns, so the
    // caller's settings outlive it. The result is whatever id ended the modal loop.
    ConfigurationDialog dialog(nullptr, &settings);
    return dialog.ShowModal();
  }
};

TEST_F(ConfigurationDialogTest, ShowsOnlyThePagesOfTheSettingsTheVariantOffers) {
  struct Case {
    const char *what;
    std::function<std::unique_ptr<UserConfig>(const std::string &)> make;
    std::vector<std::string> pages;
  } cases[] = {
      {"integration", [](const std::string &p) { return std::make_unique<IntegrationTestUserConfig>(p, false); },
       {"Serial Number", "Offset Test", "Neighbour Test"}},
      {"service centre", [](const std::string &p) { return std::make_unique<IntegrationTestUserConfig>(p, true); },
       {"Serial Number"}},
      {"touch module", [](const std::string &p) { return std::make_unique<TouchModuleTestUserConfig>(p); },
       {"Serial Number", "Neighbour Test"}},
  };
  // The same file serves all three variants, so a difference in pages comes from the variant and
  // not from the stored values.
  dir.write("user.config", "SerialNumberPattern=^[0-9]{10}$\nNeighbourTestEnabled=false\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto settings = c.make(path);
    DialogDriver driver;
    // Capturing by reference is sound because the function runs inside Open, while `c` and the
    // driver are still alive.
    driver.inside = [&](ConfigurationDialog &dialog) {
      EXPECT_EQ(PageTexts(dialog.GetNotebook()), c.pages);
      EXPECT_EQ(dialog.GetNotebook()->GetSelection(), 0);
      EXPECT_EQ(dialog.GetPattern().utf8_string(), "^[0-9]{10}$");
      EXPECT_EQ(dialog.GetPatternEntry()->GetValue().utf8_string(), "^[0-9]{10}$");
      EXPECT_EQ(dialog.GetPatternEntry()->GetForegroundColour(), RegexValidator::ValidColour())
          << "the entry is coloured as it is filled";
      // Checked for the service centre too: its check box exists and is filled although the page
      // that would show it is not offered.
      EXPECT_FALSE(dialog.GetNeighbourTestCheck()->GetValue());
    };
    EXPECT_EQ(Open(*settings), wxID_CANCEL);
    EXPECT_TRUE(driver.messages().empty());
  }
}

TEST_F(ConfigurationDialogTest, OpeningWithTheOffsetTestOffStoresItsDependentsAsOff) {
  // A contradictory file: the switch is off while both settings that depend on it are on.
  dir.write("user.config", "OffsetTestEnabled=false\nOffsetCalibrationEnabled=true\nForceRunOffsetTest=true\n");
  IntegrationTestUserConfig settings(path, false);
  DialogDriver driver;
  driver.inside = [&](ConfigurationDialog &dialog) {
    EXPECT_FALSE(dialog.GetOffsetTestCheck()->GetValue());
    for (wxCheckBox *box : {dialog.GetOffsetCalibrationCheck(), dialog.GetForceRunOffsetTestCheck()}) {
      EXPECT_FALSE(box->IsEnabled()) << box->GetLabel();
      EXPECT_FALSE(box->GetValue()) << box->GetLabel();
    }
  };
  Open(settings);
  // Nothing was clicked, so these values can only have been written by opening the dialog.
  EXPECT_EQ(Stored(path, Key::OffsetCalibrationEnabled), "false");
  EXPECT_EQ(Stored(path, Key::ForceRunOffsetTest), "false");
}

TEST_F(ConfigurationDialogTest, CheckBoxesWriteAtOnceAndTheOffsetTestSwitchRulesItsDependents) {
  // The offset test and neighbour test keys are left out on purpose of the file text: both count
  // as on when absent, which the assertions and the later click to "false" rely on.
  dir.write("user.config", "OffsetCalibrationEnabled=true\nForceRunOffsetTest=true\n");
  IntegrationTestUserConfig settings(path, false);
  DialogDriver driver;
  driver.inside = [&](ConfigurationDialog &dialog) {
    wxCheckBox *test = dialog.GetOffsetTestCheck();
    wxCheckBox *calibration = dialog.GetOffsetCalibrationCheck();
    wxCheckBox *force = dialog.GetForceRunOffsetTestCheck();
    ASSERT_TRUE(test->GetValue());
    ASSERT_TRUE(calibration->GetValue() && calibration->IsEnabled());
    ASSERT_TRUE(force->GetValue() && force->IsEnabled());

    // One click has to store three keys: the switch and both dependents. The file is read while
    // the dialog is still open, so no Save or Close is involved.
    Click(test);
    EXPECT_EQ(Stored(path, Key::OffsetTestEnabled), "false");
    EXPECT_EQ(Stored(path, Key::OffsetCalibrationEnabled), "false");
    EXPECT_EQ(Stored(path, Key::ForceRunOffsetTest), "false");
    EXPECT_FALSE(calibration->GetValue() || calibration->IsEnabled());
    EXPECT_FALSE(force->GetValue() || force->IsEnabled());

    // The dependents were "true" before the switch went off, but that is not remembered: they
    // become usable again and stay unticked.
    Click(test);
    EXPECT_EQ(Stored(path, Key::OffsetTestEnabled), "true");
    EXPECT_TRUE(calibration->IsEnabled() && force->IsEnabled());
    EXPECT_FALSE(calibration->GetValue() || force->GetValue()) << "switching on ticks nothing";

    Click(calibration);
    EXPECT_EQ(Stored(path, Key::OffsetCalibrationEnabled), "true");
    Click(force);
    EXPECT_EQ(Stored(path, Key::ForceRunOffsetTest), "true");
    Click(dialog.GetNeighbourTestCheck());
    EXPECT_EQ(Stored(path, Key::NeighbourTestEnabled), "false");
  };
  Open(settings);
  EXPECT_TRUE(driver.messages().empty());
}

TEST_F(ConfigurationDialogTest, SaveWritesAPatternOnlyWhenItCompiles) {
  IntegrationTestUserConfig settings(path, false);
  DialogDriver driver;
  driver.inside = [&](ConfigurationDialog &dialog) {
    wxTextCtrl *entry = dialog.GetPatternEntry();
    entry->SetValue("^[0-9]{10}$");
    // No click has happened yet: SetValue sends a text event, and that alone recolours the entry.
    EXPECT_EQ(entry->GetForegroundColour(), wxColour(0, 128, 0));
    Click(dialog.GetSaveButton());
    EXPECT_EQ(Stored(path, Key::SerialNumberPattern), "^[0-9]{10}$");
    EXPECT_TRUE(driver.messages().empty());

    // An unclosed group and an unclosed set, so this cannot compile as a regular expression.
    entry->SetValue("([");
    EXPECT_EQ(entry->GetForegroundColour(), wxColour(255, 0, 0));
    Click(dialog.GetSaveButton());
    // Exactly one message since the dialog opened, so the valid save above added none.
    EXPECT_EQ(driver.messages(), std::vector<std::string>{"The configuration is invalid!"});
    EXPECT_EQ(Stored(path, Key::SerialNumberPattern), "^[0-9]{10}$");
    EXPECT_TRUE(dialog.IsModal()) << "the dialog stays open";

    // In C++ escapes this is ^\d{10}$ with a single backslash. The file holds it as ^\\d{10}$,
    // which the search below spells with four backslashes, and reading it back gives the single
    // one again.
    entry->SetValue("^\\d{10}$");
    Click(dialog.GetSaveButton());
    EXPECT_EQ(Stored(path, Key::SerialNumberPattern), "^\\d{10}$");
  };
  Open(settings);
  EXPECT_NE(dir.read("user.config").find("SerialNumberPattern=^\\\\d{10}$"), std::string::npos)
      << "the backslash is stored escaped: " << dir.read("user.config");
}

TEST_F(ConfigurationDialogTest, CloseDiscardsAnUnsavedPattern) {
  dir.write("user.config", "SerialNumberPattern=^A.+$\n");
  IntegrationTestUserConfig settings(path, false);
  DialogDriver driver;
  driver.inside = [&](ConfigurationDialog &dialog) {
    dialog.GetPatternEntry()->SetValue("^B.+$");
    // Close ends the modal loop itself, so the driver's own EndModal is skipped and Open returns
    // wxID_CLOSE instead of wxID_CANCEL.
    Click(dialog.GetCloseButton());
    EXPECT_FALSE(dialog.IsModal());
  };
  EXPECT_EQ(Open(settings), wxID_CLOSE);
  EXPECT_EQ(Stored(path, Key::SerialNumberPattern), "^A.+$");
  // The settings object is asked as well as the file: an edit that leaked into memory could
  // otherwise be written by a later save.
  wxString pattern;
  settings.ReadString(Key::SerialNumberPattern, &pattern);
  EXPECT_EQ(pattern.utf8_string(), "^A.+$");
}

// The settings folder stops taking files after the settings were read.
TEST_F(ConfigurationDialogTest, AFailedWriteIsReportedAndTheBoxReturnsToItsState) {
  std::filesystem::create_directory(dir.path("station"));
  dir.write("station/user.config", "OffsetCalibrationEnabled=true\n");
  IntegrationTestUserConfig settings(dir.path("station/user.config"), false);
  // Has to follow the constructor: blocked earlier, the settings could not be read in the first
  // place and a different failure would be tested.
  dir.block_folder("station", "moved");

  DialogDriver driver;
  driver.inside = [&](ConfigurationDialog &dialog) {
    for (wxCheckBox *box : {dialog.GetNeighbourTestCheck(), dialog.GetOffsetCalibrationCheck(),
                            dialog.GetForceRunOffsetTestCheck()}) {
      // Click toggles the box before the handler tries to write, so an unchanged value afterwards
      // means the handler put it back.
      const bool before = box->GetValue();
      Click(box);
      EXPECT_EQ(box->GetValue(), before) << box->GetLabel();
    }
    // The switch must be stored before its dependents are touched; with the write failing, they
    // keep both their state and their ticks.
    Click(dialog.GetOffsetTestCheck());
    EXPECT_TRUE(dialog.GetOffsetTestCheck()->GetValue());
    EXPECT_TRUE(dialog.GetOffsetCalibrationCheck()->IsEnabled()) << "dependents untouched after a failed switch";
    EXPECT_TRUE(dialog.GetOffsetCalibrationCheck()->GetValue());

    dialog.GetPatternEntry()->SetValue("^[0-9]+$");
    Click(dialog.GetSaveButton());
  };
  Open(settings);
  // Three boxes, the switch and Save make five. A failed switch that still tried to store its
  // dependents would add more.
  ASSERT_EQ(driver.messages().size(), 5u);
  for (const std::string &message : driver.messages()) {
    // A search limited to position 0 tests for a prefix. The text in the parentheses is the
    // system's reason and is left uncompared.
    EXPECT_EQ(message.rfind("Failed to save configuration!\n\nThe settings file user.config in the folder " +
                                dir.path("station") + " cannot be written (",
                            0),
              0u)
        << message;
  }
  for (const auto &s : driver.seen()) {
    if (s.title == "Error") {
      EXPECT_EQ(s.class_name, "wxGenericMessageDialog");
    }
  }
  // Starts as the opposite of the expected value, so the read has to set it. A refused write must
  // not stay behind in memory either.
  bool neighbour = false;
  EXPECT_TRUE(settings.ReadBool(Key::NeighbourTestEnabled, &neighbour));
  EXPECT_TRUE(neighbour);
}

// A save the settings refuse (the file marks the setting unchangeable): the
// fields show what is saved, not what was refused.
TEST_F(ConfigurationDialogTest, AfterARefusedSaveTheFieldsShowWhatIsSaved) {
  // The switch can be changed but one of its dependents cannot, so a single click is partly stored
  // and partly refused.
  dir.write("user.config", "!SerialNumberPattern=^A$\nOffsetTestEnabled=true\n!OffsetCalibrationEnabled=true\n");
  IntegrationTestUserConfig settings(path, false);
  DialogDriver driver;
  driver.inside = [&](ConfigurationDialog &dialog) {
    wxTextCtrl *entry = dialog.GetPatternEntry();
    ASSERT_EQ(entry->GetValue(), "^A$");
    entry->SetValue("^B$");
    Click(dialog.GetSaveButton());
    EXPECT_EQ(entry->GetValue(), "^A$");
    // The string bound to the entry goes back along with the visible text; otherwise the two would
    // disagree after the refusal.
    EXPECT_EQ(dialog.GetPattern(), "^A$");

    Click(dialog.GetOffsetTestCheck());
    EXPECT_EQ(Stored(path, Key::OffsetTestEnabled), "false");
    // The box follows the file, not the rule that an offset test switched off clears its
    // dependents: the refused key still reads "true".
    EXPECT_TRUE(dialog.GetOffsetCalibrationCheck()->GetValue()) << "the calibration stays on in the file";
    EXPECT_FALSE(dialog.GetForceRunOffsetTestCheck()->GetValue());
  };
  Open(settings);
  // One for the pattern and one for the calibration; the switch and the forced run were stored
  // without complaint.
  ASSERT_EQ(driver.messages().size(), 2u);
  for (const std::string &message : driver.messages())
    EXPECT_NE(message.find("marks the setting"), std::string::npos) << message;
}

// The settings file's folder cannot be flushed after the new file took the
// old one's place: the file holds the change, so the box keeps it, and the
// supervisor is told it was saved but may be lost in a power cut.
TEST_F(ConfigurationDialogTest, ASaveThatMayNotSurviveAPowerCutIsKeptWithAWarning) {
  IntegrationTestUserConfig settings(path, false);
  DialogDriver driver;
  driver.inside = [&](ConfigurationDialog &dialog) {
    wxCheckBox *neighbour = dialog.GetNeighbourTestCheck();
    ASSERT_TRUE(neighbour->GetValue());
    {
      // The inner scope limits the failing flush to this one click, so nothing after it is
      // affected.
      const ScopedReplaceFlush failing(FailFolderFlush);
      Click(neighbour);
    }
    // Unlike after a failed write, the box is not put back, since the file already holds the new
    // value.
    EXPECT_FALSE(neighbour->GetValue());
  };
  Open(settings);
  EXPECT_TRUE(driver.messages().empty());
  std::vector<std::string> warnings;
  for (const auto &s : driver.seen())
    if (s.title == "Warning") warnings.push_back(s.message);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("The configuration was saved, but may be lost in a power cut.\n\nThe setting was saved "
                              "in the settings file user.config in the folder " + dir.dir(),
                              0),
            0u)
      << warnings[0];
  EXPECT_EQ(Stored(path, Key::NeighbourTestEnabled), "false");
  // Starts as true so that the read must change it: memory has to agree with the file after a
  // warning as well.
  bool on = true;
  EXPECT_TRUE(settings.ReadBool(Key::NeighbourTestEnabled, &on));
  EXPECT_FALSE(on);
}

// A settings file that cannot be read: the PIN box and every failed save
// name the file and say why, and the file is never written.
TEST_F(ConfigurationDialogTest, ASettingsFileThatCannotBeReadIsNamedWhereverASaveIsRefused) {
  // A byte order mark, a valid PIN line, then a byte that UTF-8 never uses. The PIN is good, so a
  // refusal below cannot be put down to a wrong one.
  const std::string damaged = std::string("\xEF\xBB\xBF") + "ConfigurationPinHash=" + kPinHash + "\n\xFF\n";
  dir.write("user.config", damaged);
  std::unique_ptr<IntegrationTestUserConfig> settings;
  {
    wxLogNull quiet;  // the warning at start-up is the settings tests' to check
    settings = std::make_unique<IntegrationTestUserConfig>(path, false);
  }
  const std::string readError = settings->GetReadError().utf8_string();
  ASSERT_NE(readError.find(path), std::string::npos) << readError;

  {
    DialogDriver driver;
    driver.pin = "1234";
    // Were the dialog to open after all, it would be answered wxID_OK and the result would not be
    // -1.
    driver.showDialog = false;
    EXPECT_EQ(ShowConfigurationDialog(nullptr, settings.get()), -1);
    const std::string refusal = readError + "\n\nThe configuration cannot be changed until the file is mended.";
    EXPECT_EQ(driver.messages(), std::vector<std::string>{refusal});
  }

  // The first driver is gone by now, so one recorder is at work and its messages are counted from
  // zero. Open passes by the PIN prompt, which would have refused.
  DialogDriver driver;
  driver.inside = [&](ConfigurationDialog &dialog) {
    Click(dialog.GetNeighbourTestCheck());
    EXPECT_TRUE(dialog.GetNeighbourTestCheck()->GetValue()) << "the box returns to its state";
    dialog.GetPatternEntry()->SetValue("^[0-9]+$");
    Click(dialog.GetSaveButton());
  };
  Open(*settings);
  ASSERT_EQ(driver.messages().size(), 2u);
  for (const std::string &message : driver.messages()) {
    EXPECT_EQ(message.rfind("Failed to save configuration!\n\n" + readError, 0), 0u) << message;
  }
  // Compared byte for byte, mark and bad byte included: a rewrite that kept only the readable
  // lines would lose what a person needs to mend the file.
  EXPECT_EQ(dir.read("user.config"), damaged);
}

TEST_F(ConfigurationDialogTest, AParentSetsTheMinimumWidth) {
  wxFrame *frame = new wxFrame(nullptr, wxID_ANY, "station", wxDefaultPosition, wxSize(1200, 800));
  IntegrationTestUserConfig settings(path, false);
  {
    // The inner block destroys both dialogs before the frame. A parent deletes its remaining
    // children, which must not happen to dialogs on the stack.
    ConfigurationDialog dialog(frame, &settings);
    // A quarter of the parent's width: 300 for a frame of 1200. The frame's actual size is used
    // since a window manager may not grant the one asked for. wxDefaultCoord leaves the height
    // without a minimum.
    EXPECT_EQ(dialog.GetMinSize(), wxSize(frame->GetSize().GetWidth() / 4, wxDefaultCoord));
    EXPECT_GE(dialog.GetSize().GetWidth(), frame->GetSize().GetWidth() / 4);
    ConfigurationDialog orphan(nullptr, &settings);
    EXPECT_EQ(orphan.GetMinSize().GetWidth(), 250);
    EXPECT_EQ(dialog.GetTitle(), "Configuration");
  }
  // Destroy only marks a top-level window for deletion, so pending events are worked off before
  // the test ends.
  frame->Destroy();
  guitest::Drain();
}

TEST_F(ConfigurationDialogTest, ThePinPromptOpensTheDialogOnlyForTheWholePin) {
  struct Case {
    const char *what;
    std::string fileText;
    std::string pin;
    int promptAnswer;
    // -1 stands for a refusal, wxID_CANCEL comes from the cancelled prompt, and wxID_OK is the
    // driver's answer to the configuration dialog.
    int result;
    // Every dialog in the order it came up, so an extra box fails the case as surely as a missing
    // one.
    std::vector<std::string> titles;
  } cases[] = {
      {"right PIN", std::string("ConfigurationPinHash=") + kPinHash + "\n", "1234", wxID_OK, wxID_OK,
       {"Unlock configuration", "Configuration"}},
      {"wrong PIN", std::string("ConfigurationPinHash=") + kPinHash + "\n", "4321", wxID_OK, -1,
       {"Unlock configuration", "Error"}},
      {"empty entry", std::string("ConfigurationPinHash=") + kPinHash + "\n", "", wxID_OK, -1,
       {"Unlock configuration", "Error"}},
      {"trailing blank", std::string("ConfigurationPinHash=") + kPinHash + "\n", "1234 ", wxID_OK, -1,
       {"Unlock configuration", "Error"}},
      {"no hash stored", "", "1234", wxID_OK, -1, {"Unlock configuration", "Error"}},
      {"cancelled", std::string("ConfigurationPinHash=") + kPinHash + "\n", "1234", wxID_CANCEL, wxID_CANCEL,
       {"Unlock configuration"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("user.config", c.fileText);
    IntegrationTestUserConfig settings(path, false);
    DialogDriver driver;
    driver.pin = c.pin;
    driver.promptAnswer = c.promptAnswer;
    driver.showDialog = false;
    EXPECT_EQ(ShowConfigurationDialog(nullptr, &settings), c.result);
    std::vector<std::string> titles;
    for (const auto &s : driver.seen()) titles.push_back(s.title);
    EXPECT_EQ(titles, c.titles);
    ASSERT_FALSE(driver.seen().empty());
    EXPECT_EQ(driver.seen()[0].message, "Enter PIN to unlock configuration");
    // A missing hash is reported with the same words as a wrong PIN. The cancelled case is left
    // out here; its list of titles already shows that no box followed.
    if (c.result == -1) {
      EXPECT_EQ(driver.messages(), std::vector<std::string>{"Wrong PIN"});
    }
    EXPECT_EQ(dir.read("user.config"), c.fileText) << "the prompt writes nothing";
  }
}

TEST(RegexValidatorTest, WorksOnlyOnATextEntryAndCarriesItsString) {
  wxDialog *dialog = new wxDialog(nullptr, wxID_ANY, "validator");
  auto *entry = new wxTextCtrl(dialog, wxID_ANY, "start");
  auto *button = new wxButton(dialog, wxID_ANY, "not an entry");
  wxString bound = "^[A-Z]+$";

  // Never attached to a window, so each operation has to report failure rather than use a null
  // window.
  RegexValidator loose(&bound);
  EXPECT_FALSE(loose.Validate(dialog)) << "no window";
  EXPECT_FALSE(loose.TransferToWindow());
  EXPECT_FALSE(loose.TransferFromWindow());

  // SetValidator stores a clone, so a temporary will do, and the copy in use must be fetched with
  // GetValidator.
  button->SetValidator(RegexValidator(&bound));
  EXPECT_FALSE(button->GetValidator()->Validate(dialog));
  EXPECT_FALSE(button->GetValidator()->TransferToWindow());

  entry->SetValidator(RegexValidator(&bound));
  wxValidator *validator = entry->GetValidator();
  EXPECT_EQ(validator->GetWindow(), entry);
  int textEvents = 0;
  entry->Bind(wxEVT_TEXT, [&](wxCommandEvent &) { ++textEvents; });
  EXPECT_TRUE(validator->TransferToWindow());
  EXPECT_EQ(entry->GetValue(), "^[A-Z]+$");
  EXPECT_EQ(textEvents, 1) << "the text event lets the dialog recolour the entry";
  EXPECT_TRUE(validator->Validate(dialog));
  EXPECT_EQ(entry->GetForegroundColour(), RegexValidator::ValidColour());

  // ChangeValue sends no text event, so the colour checked below comes from Validate alone.
  entry->ChangeValue("[");
  EXPECT_FALSE(validator->Validate(dialog));
  EXPECT_EQ(entry->GetForegroundColour(), RegexValidator::InvalidColour());
  // Transfer does not validate: the bad pattern reaches the bound string, so a caller has to run
  // Validate first if it wants only good ones.
  EXPECT_TRUE(validator->TransferFromWindow());
  EXPECT_EQ(bound, "[");

  // Clone hands over a new object that the caller owns, hence the unique_ptr.
  std::unique_ptr<wxValidator> clone(static_cast<wxValidator *>(validator->Clone()));
  EXPECT_EQ(clone->GetWindow(), entry);
  entry->ChangeValue("x");
  EXPECT_TRUE(clone->TransferFromWindow());
  EXPECT_EQ(bound, "x") << "the clone is bound to the same string";

  // With no string bound, the transfer counts as done and leaves the entry's text alone.
  RegexValidator unbound(nullptr);
  unbound.SetWindow(entry);
  EXPECT_TRUE(unbound.TransferToWindow());
  EXPECT_EQ(entry->GetValue(), "x");
  dialog->Destroy();
  guitest::Drain();
}

TEST(BootstrapConfigurationDialogBaseTest, LaysOutTheSerialNumberPage) {
  BootstrapConfigurationDialogBase dialog(nullptr);
  EXPECT_EQ(dialog.GetMinSize().GetWidth(), 250);
  std::vector<std::string> labels;
  // A std::function because the lambda calls itself. It goes depth first through the children in
  // their order, so the list also checks the layout's sequence.
  std::function<void(wxWindow *)> walk = [&](wxWindow *window) {
    for (wxWindow *child : window->GetChildren()) {
      // An entry is recorded by its value, marked with a prefix, since its content is not its
      // label. Containers add nothing themselves but are still descended into.
      if (auto *entry = dynamic_cast<wxTextCtrl *>(child)) {
        labels.push_back("entry:" + entry->GetValue().utf8_string());
      } else if (dynamic_cast<wxCheckBox *>(child) || dynamic_cast<wxButton *>(child) ||
                 dynamic_cast<wxStaticText *>(child)) {
        labels.push_back(child->GetLabel().utf8_string());
      }
      walk(child);
    }
  };
  walk(&dialog);
  EXPECT_EQ(labels, (std::vector<std::string>{"Enable serial number input", "Enable autostart on serial number input",
                                              "Serial number pattern", "entry:.+", "Save", "Close"}));
}

}  // namespace

