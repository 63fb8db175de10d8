// Numbers of the parameter sets as text: parsed and printed the same way
// whatever the process locale is (wx sets the user's locale at start-up, and
// a decimal comma must never reach the device or a parameter file).
#pragma once

#include <wx/string.h>

#include <cstdint>

namespace pds {

// A base-10 integer that is the whole text (leading white space allowed) and
// fits 32 bits.
bool ParseInt(const wxString &text, int32_t *out);
// A decimal number that is the whole text, finite and within the range of a
// 32-bit float.
bool ParseNumber(const wxString &text, double *out);
// printf's "%i" and "%3i".
wxString FormatInt(int32_t value, int width = 0);
// printf's "%.2f".
wxString FormatFixed2(double value);

// The UTF-8 bytes of a text, up to its first NUL and at most `limit` bytes,
// never cutting a character in two.
std::string TextToDevice(const wxString &text, size_t limit);

}  // namespace pds
