// The check of the PIN that unlocks the station configuration.
//
// The station keeps no PIN, only its salted hash (a crypt(3) text, SHA-512
// "$6$..." or yescrypt "$y$...") under UserConfigKey::ConfigurationPinHash in
// the settings file. The entry is compared as typed: no trimming, so "1234 "
// is not "1234".
#pragma once

#include <wx/string.h>

// Whether `entry` is the PIN whose hash is `storedHash`. False for an empty
// entry, and for a missing, malformed or weaker kind of hash: without a usable
// hash nothing unlocks.
bool ConfigurationPinMatches(const wxString &entry, const wxString &storedHash);
