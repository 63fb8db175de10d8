/*
 * Formats numbers with a decimal point under any process locale. The value functions turn away
 * what is not finite and pass the rest to CFormat, which switches the calling thread's numeric
 * locale for the length of the call.
 */
#include "views/NumberText.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <locale.h>
#include <vector>

namespace {

// The C locale for this thread while it lives.
class CLocaleScope {
 public:
  CLocaleScope() : c_(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0))) {
    if (c_) old_ = uselocale(c_);
  }
  ~CLocaleScope() {
    if (c_) {
      // The old locale goes back first, as a locale still in use must not be freed.
      uselocale(old_);
      freelocale(c_);
    }
  }

 private:
  locale_t c_;
  locale_t old_ = static_cast<locale_t>(0);
};

}  // namespace

wxString CFormat(const char *format, ...) {
  CLocaleScope scope;
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring call uses up args, so the writing call needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, again);
    out.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(again);
  return wxString::FromUTF8(out.c_str());
}

wxString FixedText(double value, int decimals) {
  if (!std::isfinite(value)) return "NAN";
  return CFormat("%.*f", decimals, value);
}

// Both signs lose their fraction: 2.9 gives 2 and -2.9 gives -2. 3e9 is beyond int and prints as
// 3000000000.
wxString TruncText(double value) {
  if (!std::isfinite(value)) return "NAN";
  // Beyond the int range the truncated value is printed whole rather than
  // converted.
  if (value >= static_cast<double>(INT_MAX) + 1.0 || value <= static_cast<double>(INT_MIN) - 1.0)
    return CFormat("%.0f", std::trunc(value));
  return CFormat("%d", static_cast<int>(value));
}
