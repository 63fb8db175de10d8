// The one way the station compiles a regular expression taken from its
// settings, so that the pattern a supervisor saves in the configuration dialog
// is judged by the same rules as the serial numbers it is later matched with.
//
// The toolkit's engine (PCRE2 in wx 3.2) in its extended syntax. Unlike POSIX,
// "\d" is a digit and "$" also matches before a final line feed, which a text
// typed into a single-line entry never holds.
#pragma once

#include <wx/regex.h>
#include <wx/string.h>

// Compiles `pattern` into `regex`; false for a pattern that does not compile.
// A bad pattern is the caller's to report: nothing is logged.
bool CompileStationRegex(wxRegEx &regex, const wxString &pattern);

// Whether `pattern` compiles under CompileStationRegex.
bool IsValidStationRegex(const wxString &pattern);
