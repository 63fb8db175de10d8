#include "apps/OffsetResultFile.h"

#include <wx/arrstr.h>

#include <vector>

#include "pds/pds_numbers.h"
#include "testengine/ConfigFile.h"

namespace {

wxString Trimmed(wxString text) {
  text.Trim(true).Trim(false);
  return text;
}

// The fields between the commas; empty ones count, except after a comma
// that ends the text. An empty text has no field.
std::vector<wxString> SplitFields(const wxString &line) {
  std::vector<wxString> fields;
  if (line.empty()) return fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    if (comma == wxString::npos) {
      if (start < line.length()) fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace

bool ReadOffsetResultFile(const wxString &path, wxString *text, wxString *values) {
  wxArrayString lines;
  if (!ConfigFile::ReadTextLines(path, &lines)) return false;
  *text = lines.size() > 0 ? Trimmed(lines[0]) : wxString();
  *values = lines.size() > 1 ? Trimmed(lines[1]) : wxString();
  return true;
}

OffsetValuesRead ParseOffsetValues(const wxString &values, std::array<float, kOffsetResultCount> *offsets) {
  const std::vector<wxString> fields = SplitFields(values);
  if (fields.size() != kOffsetResultCount) return OffsetValuesRead::WrongFormat;
  for (size_t i = 0; i < fields.size(); ++i) {
    // Infinity and not-a-number are refused: they would pass the limits and
    // reach the device.
    double value = 0;
    if (!pds::ParseNumber(Trimmed(fields[i]), &value)) return OffsetValuesRead::NotANumber;
    (*offsets)[i] = static_cast<float>(value);
  }
  return OffsetValuesRead::Read;
}
