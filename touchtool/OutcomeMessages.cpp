/*
 * Turns the outcome of a check run into the texts and colours shown for it. The finding texts sit
 * in one table that is indexed by outcome number, while the status word and its colour come from
 * two switches with matching cases. The test-mode lookup works from the other end: it turns a
 * number into an outcome, which can then go through the same lookups as a real one. The colours
 * and the finding table are built during static initialisation, so static initialisers in other
 * sources must not use them.
 */
#include "touchtool/OutcomeMessages.h"

// A const at namespace scope is private to its source file unless it was declared extern before.
// The header's extern declarations do that for these colours and for the shared texts below, so
// its include has to stay above them.
const wxColour kFailColour(255, 128, 128, 255);
const wxColour kPassColour(128, 255, 128, 255);
const wxColour kAttentionColour(255, 128, 0, 255);

const char *const kRerunTheTest = "Rerun the test";
const char *const kClosingWithNextSteps =
    "If the problem persists, please note the message ID, then store the test data by clicking the \"Save "
    "results\" button and contact your display manufacturer for support";
const char *const kClosingWithoutNextSteps =
    "Please note the error code, then store the test data by clicking the \"Save results\" button and contact "
    "your display manufacturer for support";
const char *const kSystemOkText = "The system is OK, all tests passed";

namespace {

// Sentences used by more than one finding are kept once, so that a change of wording reaches each
// use; kReplaceUsbCable, for instance, is a next step of messages 01, 02 and 08.
const char *const kReplaceUsbCable = "Replace the USB cable between the touch device and the test computer";
const char *const kNothingTouching = "No object is touching the glass during the test";
const char *const kFrameClean =
    "The glass and inner frame where the glass meets the bezel is free from debris, packaging materials, tape, "
    "paper or dirt";
const char *const kRemoveBlocking = "Remove any blocking objects";

// Outcomes 1 to 11, in outcome order.
const FindingText kFindings[] = {
    {"No device found",
     "Message ID: 02 - No Korvalen touch device detected",
     {"The USB cable is connected between the touch device and the test computer"},
     {"Connect the USB cable between the touch device and the test computer", kReplaceUsbCable}},
    {"Unknown system",
     "Message ID: 03 - Korvalen Test Tool 2.0 does not support the current Korvalen touch device",
     {"You are using the latest version of Korvalen Test Tool 2.0"},
     {"Install the latest version of Korvalen Test Tool 2.0"}},
    {"Broken system",
     "Message ID: 08 - Touch controller or usb communication error detected",
     {},
     {kReplaceUsbCable,
      "If field service is possible, contact your display manufacturer to replace the touch controller"}},
    {"Broken components",
     "Message ID: 07 - Blocked touch sensor signals or broken touch sensor components",
     {kNothingTouching, kFrameClean},
     {kRemoveBlocking}},
    {"High sdiff noise",
     "Message ID: 04 - High noise level",
     {"There are no bright light sources or sunlight directed towards the system",
      "There are no other IR touch systems or other IR sources disturbing the system"},
     {"Block any direct sunlight", "Turn off any light sources directed towards the system"}},
    {"Low signal level (SS/LL)",
     "Message ID: 05 - Low touch sensor signals detected",
     {kNothingTouching, kFrameClean,
      "The system is mounted flat against the wall or stand and not too high so that the display is tilted "
      "downwards toward the users. A forward leaning installation is not supported",
      "The system is not damaged or deformed"},
     {kRemoveBlocking,
      "Clean the system with a cloth if it is dirty. Especially the inner frame where the glass meets the bezel",
      "Adjust the installation if the system is not installed in a vertical position"}},
    {"Twisted System",
     "Message ID: 06 - Glass twist detected",
     {"There are no obstructions, surrounds, or walls putting pressure on the display bezel"},
     {"Press the \"Twist analyzer\" button and follow the instructions on how to resolve the twist problem"}},
    {"USB connection is not in high speed",
     "Message ID: 01 - Slow USB connection",
     {"The USB cable is directly connected to a USB 2.0 High Speed compatible port on the test computer without "
      "any USB hubs in between",
      "The USB cable is in good condition and not damaged", "The USB cable is USB 2.0 High Speed compatible"},
     {"Remove any USB hubs connected between the touch device and the test computer", kReplaceUsbCable}},
    {nullptr, "Message ID: 10 - Internal touch sensor connection failure", {}, {}},
    {nullptr,
     "Message ID: 09 - Connection failure between the touch controller and the touch sensor",
     {},
     {"If field service is possible, contact your display manufacturer to check the cable connections between "
      "the touch sensor frame and the touch controller or to replace the touch controller"}},
    {nullptr,
     "Message ID: 11 - Short circuit detected",
     {},
     {"If field service is possible, contact your display manufacturer to check that the cables between the "
      "touch sensor frame and the touch controller is properly connected and that the cables are not switched"}},
};

}  // namespace

// The range check comes first because the difference is used as an index unchecked. NoDevice gives
// row 0 and ShortCircuit row 10, so the rows must keep the order of the enumeration; the message
// IDs in the titles follow another order (row 0 holds message 02). The result points into the
// static table and is not the caller's to free.
const FindingText *FindingFor(TestOutcome outcome) {
  if (outcome < NoDevice || outcome > ShortCircuit) return nullptr;
  return &kFindings[outcome - NoDevice];
}

// Of the findings only InternalConnectionFailure reads "FAIL"; the others,
// ExternalConnectionFailure and ShortCircuit among them, reach the default and read "Attention",
// as would an outcome added later without a case here.
wxString StatusWordFor(TestOutcome outcome) {
  switch (outcome) {
    case NotAnalyzed: return wxString();
    case InternalConnectionFailure: return "FAIL";
    case SystemOk: return "PASS";
    default: return "Attention";
  }
}

// The cases mirror those of StatusWordFor and must change with them, or a word would appear in
// another word's colour.
const wxColour *StatusColourFor(TestOutcome outcome) {
  switch (outcome) {
    case NotAnalyzed: return nullptr;
    case InternalConnectionFailure: return &kFailColour;
    case SystemOk: return &kPassColour;
    default: return &kAttentionColour;
  }
}

TestOutcome TestModeOutcome(int testMode) {
  // The test-mode numbers follow the order the findings were introduced in,
  // not the outcome numbers.
  static const TestOutcome kByMode[] = {
      NotAnalyzed,    NoDevice,          UnknownSystem,    LowSignalLevel,
      TwistedSystem,  SlowUsb,           HighSdiffNoise,   BrokenComponents,
      BrokenSystem,   ExternalConnectionFailure, InternalConnectionFailure, ShortCircuit,
  };
  // This test has to precede the table access, since the upper bound below is compared as a signed
  // number and would let a negative index through.
  if (testMode < 0) return NotAnalyzed;
  // The table has 12 entries, so mode 3 gives LowSignalLevel, mode 11 ShortCircuit, and 12 or more
  // SystemOk. The limit is computed from the table and moves when an entry is added.
  if (testMode >= static_cast<int>(sizeof kByMode / sizeof kByMode[0])) return SystemOk;
  return kByMode[testMode];
}
