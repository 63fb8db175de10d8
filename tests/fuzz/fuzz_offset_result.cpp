// The calibration program's result file ("temp.calib") as the display-offset
// test reads it: the two lines read and trimmed, the twelve offsets parsed and
// judged, the average written as the device's calibration text. Offsets
// written back as a values line must parse to the same numbers.
#include <wx/log.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "apps/OffsetResultFile.h"
#include "fuzz_wx.h"
#include "pds/pds_numbers.h"
#include "rundata/DisplayOffsetVerdict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  fuzz::wx_start();
  wxLogNull no_wx_log;
  // The file is read by its path.
  const fuzz::MemoryFile file("temp.calib", data, size);
  if (!file.ok()) return 0;
  const wxString path = wxString::FromUTF8(file.path());
  wxString text, values;
  if (ReadOffsetResultFile(path, &text, &values)) {
    fuzz::check(text.find('\n') == wxString::npos && values.find('\n') == wxString::npos, "each line is one line");
    std::array<float, kOffsetResultCount> offsets{};
    if (ParseOffsetValues(values, &offsets) == OffsetValuesRead::Read) {
      std::string line;
      for (size_t i = 0; i < offsets.size(); ++i) {
        fuzz::check(std::isfinite(offsets[i]), "an offset is a finite number");
        (void)DisplayOffsetWithin(offsets[i], i < 10 ? 0.5 : 0.25);
        char number[64];
        snprintf(number, sizeof number, "%s%.9g", i ? "," : "", static_cast<double>(offsets[i]));
        line += number;
      }
      std::array<float, kOffsetResultCount> again{};
      fuzz::check(ParseOffsetValues(wxString::FromUTF8(line), &again) == OffsetValuesRead::Read && again == offsets,
                  "offsets written back read the same");
      // The average goes to the device as "%f" text, which must stay a number.
      for (size_t i = 10; i < 12; ++i) {
        double back = 0;
        fuzz::check(pds::ParseNumber(wxString::FromCDouble(offsets[i], 6), &back), "the calibration text is a number");
      }
    }
  }
  return 0;
}
