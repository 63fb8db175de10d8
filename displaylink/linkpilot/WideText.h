// Conversions between the UTF-8 text of the narrow forms and the wide text
// (wchar_t, UTF-32 on Linux) of the W forms.
#pragma once

#include <string>

namespace linkpilot {

// Invalid code points become U+FFFD.
std::string WideToUtf8(const wchar_t *text);
// Invalid or cut sequences become U+FFFD.
std::wstring Utf8ToWide(const std::string &text);

}  // namespace linkpilot
