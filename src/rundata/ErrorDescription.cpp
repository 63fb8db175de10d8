/*
 * Maps an error type to the repair texts an operator is shown. The texts sit in one constant table
 * indexed by type; a lookup checks the type against the table size, then copies that row into the
 * caller's array. Callers therefore get strings of their own and can change them without touching
 * the table.
 */
#include "rundata/ErrorDescription.h"

#include <vector>

namespace {

using ActionList = std::vector<wxString>;

// Built once, on first use; the circled signs of type 21 are written as UTF-8
// so they survive a process running under the C locale.
const std::vector<ActionList> &RecoveryTable() {
  // The lambda runs once, when control first reaches this line. C++ guards the initialisation of a
  // static local, so two threads asking at the same time still get one finished table.
  static const std::vector<ActionList> table = [] {
    const wxString rerun = "Rerun test three times";
    const wxString cable = "Check external and internal USB cable and connection. Replace cable if damaged";
    const wxString replaceThe = "Replace the TC PCBA";
    const wxString software = "Software error. Contact Korvalen";
    const wxString replaceTc = "Replace TC PCBA";
    // All rows exist from here on, each an empty list, so a type without an assignment below still
    // has a valid row. Type 15 relies on this: its lookup returns true with nothing in the list.
    std::vector<ActionList> t(ErrorDescription::kTypeCount);
    t[0] = {"Run Boardcomm test"};
    t[1] = {cable, "Make sure that the TC PCBA is powered on by checking that at least one of it's LEDs is lit",
            replaceThe};
    t[2] = {rerun, cable, "Test with another test PC", replaceThe};
    t[3] = {rerun, replaceThe};
    t[4] = {software};
    t[5] = {replaceThe};
    t[6] = {replaceThe};
    t[7] = {"Reinstall the test software"};
    t[8] = {replaceThe};
    t[9] = {software};
    t[10] = {software};
    t[11] = {replaceThe};
    t[12] = {rerun, cable, replaceThe};
    t[13] = {software};
    t[14] = {software};
    // 15: shown as text only.
    t[16] = {cable, replaceThe};
    t[17] = {"Replace ED PCBA(s) marked red"};
    t[18] = {"Check any FFC/FPC connection marked with yellow circle", "Replace any ED PCBA marked with red color",
             "Replace TC PCBA if marked with red color"};
    t[19] = {"Check the connection marked with a yellow circle",
             "Replace FFC/FPC at the location marked with a yellow circle",
             "Replace the one ED PCBA marked with red color next to yellow circle",
             "Replace the one ED PCBA marked with green color next to yellow circle"};
    t[20] = {"Check FFC/FPC connection between TC and ED PCBA marked with yellow outline",
             "Replace FFC/FPC between TC and ED PCBA marked with yellow outline",
             "Replace ED PCBA marked with yellow outline", replaceTc};
    // Each hex escape here is followed by another escape, a space or the end of the literal. A hex
    // digit typed directly after one would be read as part of it and spoil the character.
    t[21] = {wxString::FromUTF8("For products with FFC - Make sure that the FFC from TC board connector marked "
                                "A/\xE2\xA8\x80 is connected to ED PCBA connector marked A/\xE2\xA8\x82 and that "
                                "the FFC from TC board connector marked B/\xE2\xA8\x82 is connected to ED PCBA "
                                "connector marked B/\xE2\xA8\x80"),
             "For products with FPC - Make sure that all the FPCs/B2B connectors are properly connected and that "
             "all pins on the male side are inside the holes in the female connectors",
             "Make sure that the orientation of all ED PCBAs are correct",
             "Make sure that the FFC stiffener (blue) is facing up in all connectors", replaceTc,
             "Replace all ED PCBAs"};
    return t;
  }();
  return table;
}

}  // namespace

bool ErrorDescription::GetRecoveryActions(wxArrayString &list) const {
  list.Clear();
  // Must come before the indexing, because operator[] on a vector does no range check. Type 21
  // reaches the last row; 22 and -1 return false with the list already emptied.
  if (type_ < 0 || type_ >= kTypeCount) return false;
  for (const wxString &action : RecoveryTable()[type_]) list.Add(action);
  return true;
}
