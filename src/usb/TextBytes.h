// Text made of bytes that ought to be UTF-8: strings a device sends, setup and
// parameter files, the lines a library prints.
#pragma once

#include <wx/string.h>

#include <cstddef>

// Whether a code is a Unicode scalar value: at most U+10FFFF and no surrogate.
inline bool IsUnicodeScalar(wxUint32 v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

// Whether every character is a Unicode scalar value. wx's UTF-8 reader lets
// through sequences for code points beyond U+10FFFF and for surrogates, which
// it then cannot convert back: a wx assertion, in a program's window a dialog
// whose Stop ends the program.
bool IsValidUnicode(const wxString &text);

// The bytes up to the first zero byte (at most `length`) as UTF-8 when they
// are valid UTF-8, else each byte as one Latin-1 character: every text reads,
// and reads into something that converts back.
wxString TextFromBytes(const char *bytes, size_t length);
