// Numbers as the result views print them: in the C locale whatever the
// process locale is, and "NAN" for a value that is not a number (never an
// undefined conversion to int).
#pragma once

#include <wx/string.h>

// printf-style formatting in the C locale.
wxString CFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A value with the given number of decimals ("%.Nf"), or "NAN" when it is not
// finite.
wxString FixedText(double value, int decimals);

// A value truncated toward zero and printed as "%d", or "NAN" when it is not
// finite.
wxString TruncText(double value);
