#include "station/StationRegex.h"

#include <wx/log.h>

bool CompileStationRegex(wxRegEx &regex, const wxString &pattern) {
  wxLogNull quiet;  // the toolkit logs a compile error as a GUI message otherwise
  return regex.Compile(pattern, wxRE_EXTENDED);
}

bool IsValidStationRegex(const wxString &pattern) {
  wxRegEx regex;
  return CompileStationRegex(regex, pattern);
}
