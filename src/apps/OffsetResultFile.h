// The result file the calibration program leaves for the display-offset test
// ("temp.calib"): its first line the program's own text, its second the
// twelve offsets (five points x and y, then the average x and y) as C numbers
// between commas. Read without a window, so the file's reading can be run on
// its own.
#pragma once

#include <wx/string.h>

#include <array>
#include <cstddef>

inline constexpr size_t kOffsetResultCount = 12;

// The file's two lines (missing lines are empty), blanks around them
// trimmed. False, with nothing changed, when the file cannot be read.
bool ReadOffsetResultFile(const wxString &path, wxString *text, wxString *values);

enum class OffsetValuesRead { Read, WrongFormat, NotANumber };

// The twelve offsets of the values line. Numbers are stored one by one until
// the first field that is none (blank, not a whole number, infinite, not a
// number or beyond a float); with the wrong number of fields none is stored.
OffsetValuesRead ParseOffsetValues(const wxString &values, std::array<float, kOffsetResultCount> *offsets);
