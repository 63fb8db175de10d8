/*
 * Converts the values of a set between valueText, the typed number or string, the device message
 * and the set's one-line text. Text given to an element passes through Normalize, which for
 * numbers also updates the typed value; sending starts from valueText. Floats also remember the
 * value last read, so that rounding for display does not alter what goes back, and a vector leaves
 * its work to two such floats. Parsing consumes the line from the front, so elements have to be
 * parsed in the order they were written.
 */
#include "pds/PdsConfigElement.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "usb/TextBytes.h"
#include "pds/PdsConfig.h"
#include "pds/pds_numbers.h"
#include "base/qvlog.h"
#include "touchctl/controller/qvprotocol_config.h"

namespace {

bool IsWhite(wxUniChar c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

wxString TrimLeft(const wxString &text) {
  size_t i = 0;
  while (i < text.length() && IsWhite(text[i])) ++i;
  return text.Mid(i);
}

wxString TrimRight(const wxString &text) {
  size_t n = text.length();
  while (n > 0 && IsWhite(text[n - 1])) --n;
  return text.Left(n);
}

wxString TakeToken(wxString &values) {
  const int space = values.Find(' ');
  // Only a space ends a token: "12  7" gives "12" and leaves "7", while a tab stays inside the
  // token.
  if (space == wxNOT_FOUND) {
    wxString token = values;
    values.clear();
    return token;
  }
  wxString token = values.Left(static_cast<size_t>(space));
  values = TrimLeft(values.Mid(static_cast<size_t>(space) + 1));
  return token;
}

// ------------------------------------------------------------ PdsConfigElement

PdsConfigElement::PdsConfigElement(PdsConfig *owner_, int index_, const wxString &name_, const wxString &unit_)
    : owner(owner_), index(index_), name(name_), unit(unit_), valueText("N/A") {
  minimum.i = 0;
  maximum.i = 0;
}

PdsConfigElement::~PdsConfigElement() = default;

void PdsConfigElement::SetValueText(const wxString &text, bool refreshEditor) {
  // For numbers Normalize also sets the typed value, and text that does not parse falls back to
  // it: with an integer value of 7, "N/A" becomes "7".
  valueText = Normalize(text);
  editorStale = refreshEditor;
}

wxString PdsConfigElement::GetValueText() { return valueText; }

void PdsConfigElement::SetRange(int32_t min, int32_t max) {
  hasRange = true;
  rangeIsInt = true;
  minimum.i = min;
  maximum.i = max;
}

void PdsConfigElement::SetRange(float min, float max) {
  hasRange = true;
  rangeIsInt = false;
  minimum.f = min;
  maximum.f = max;
}

// --------------------------------------------------------- PdsConfigElementInt

wxString PdsConfigElementInt::Normalize(const wxString &text) {
  int32_t v;
  if (pds::ParseInt(text, &v)) value = v;
  return pds::FormatInt(value);
}

void PdsConfigElementInt::LoadFromReply(bool valid) {
  if (!valid) {
    SetValueText("N/A", true);
    return;
  }
  int32_t v = 0;
  qvprotocol_param_r_get_int(index, &v);
  value = v;
  SetValueText(pds::FormatInt(v), true);
  MoveSpin(v);
}

bool PdsConfigElementInt::AppendToMessage() {
  int32_t v;
  if (!pds::ParseInt(valueText, &v)) return false;
  qvprotocol_param_w_add_int(index, v);
  return true;
}

bool PdsConfigElementInt::Parse(wxString &values, bool apply) {
  // The token is gone from `values` even when it does not parse or apply is false, so a check
  // before the real parse needs a copy of the line.
  const wxString token = TakeToken(values);
  int32_t v;
  if (!pds::ParseInt(token, &v)) return false;
  if (!apply) return true;
  SetValueText(token, true);
  value = v;
  MoveSpin(v);
  return true;
}

wxString PdsConfigElementInt::ToText() { return Separator() + pds::FormatInt(value, 3); }

void PdsConfigElementInt::Dump() {
  qvlog_printf(" %-20s %8i %s", name.utf8_string().c_str(), static_cast<int>(value), unit.utf8_string().c_str());
}

// ------------------------------------------------------- PdsConfigElementFloat

wxString PdsConfigElementFloat::Normalize(const wxString &text) {
  double d;
  // value takes the number unrounded while the text has two decimals, so normalising that text
  // again rounds value too: 0.123 becomes 0.12. The value read is therefore kept apart in
  // readValue_.
  if (pds::ParseNumber(text, &d)) value = static_cast<float>(d);
  return pds::FormatFixed2(value);
}

void PdsConfigElementFloat::LoadFromReply(bool valid) {
  float f = 0;
  if (valid) qvprotocol_param_r_get_float(index, &f);
  // A value that is no finite number keeps the previous one, like a cleared status.
  if (!valid || !std::isfinite(f)) {
    // "N/A" is no number, so TakeGiven does not run, and an earlier value read that nobody changed
    // still goes back exactly.
    SetValueText("N/A", true);
    return;
  }
  LoadValue(f);
}

void PdsConfigElementFloat::LoadValue(double exact) {
  const float f = static_cast<float>(exact);
  // The base version is called because the override would compare the new value with the previous
  // read. It leaves value at the number of the rounded text, 0.12 for 0.123, so value is set after
  // it.
  PdsConfigElement::SetValueText(pds::FormatFixed2(f), true);
  value = f;
  readValue_ = f;
  readExact_ = exact;
  pds::ParseNumber(valueText, &readShown_);
  hasRead_ = true;
  keepsRead_ = true;
}

void PdsConfigElementFloat::SetValueText(const wxString &text, bool refreshEditor) {
  double d;
  if (pds::ParseNumber(text, &d)) TakeGiven(d);
  PdsConfigElement::SetValueText(text, refreshEditor);
}

void PdsConfigElementFloat::TakeGiven(double d) {
  if (!hasRead_) return;
  // For a component read as 316/256 = 1.234375, 1.23 is the shown value and keeps the read, though
  // it would round to 315; 1.2345 rounds to 316 and keeps it too. Either one also restores the
  // read after a different value was given in between.
  if (d == readShown_) {
    // The value as shown, given back (a parameter file written and read
    // again): nobody changed it.
    keepsRead_ = true;
  } else if (stepsPerUnit_ > 0) {
    // Halves away from zero, as the value is sent.
    keepsRead_ = std::round(d * stepsPerUnit_) == std::round(readExact_ * stepsPerUnit_);
  } else {
    // Narrowed before comparing: 0.123 as a double differs from the float read as 0.123.
    keepsRead_ = static_cast<float>(d) == readValue_;
  }
}

bool PdsConfigElementFloat::ValueToSend(float *out, bool *asRead) const {
  double d;
  // A changed value is sent as its two-decimal text says: 1.238 given goes out as 1.24.
  if (!pds::ParseNumber(valueText, &d)) return false;
  const bool read = hasRead_ && keepsRead_;
  *out = read ? readValue_ : static_cast<float>(d);
  if (asRead) *asRead = read;
  return true;
}

wxString PdsConfigElementFloat::NumberText() const {
  double d;
  return pds::ParseNumber(valueText, &d) ? valueText : wxString("0.0");
}

bool PdsConfigElementFloat::AppendToMessage() {
  float f;
  if (!ValueToSend(&f)) return false;
  qvprotocol_param_w_add_float(index, f);
  return true;
}

bool PdsConfigElementFloat::Parse(wxString &values, bool apply) {
  const wxString token = TakeToken(values);
  double d;
  if (!pds::ParseNumber(token, &d)) return false;
  if (!apply) return true;
  TakeGiven(d);
  PdsConfigElement::SetValueText(pds::FormatFixed2(static_cast<float>(d)), true);
  return true;
}

wxString PdsConfigElementFloat::ToText() { return Separator() + NumberText(); }

void PdsConfigElementFloat::Dump() {
  qvlog_printf(" %-20s %8.2f %s", name.utf8_string().c_str(), static_cast<double>(value),
               unit.utf8_string().c_str());
}

// --------------------------------------------------------- PdsConfigElementStr

wxString PdsConfigElementStr::Normalize(const wxString &text) { return text; }

void PdsConfigElementStr::LoadFromReply(bool valid) {
  if (!valid) {
    SetValueText("N/A", true);
    return;
  }
  char *bytes = nullptr;
  const int n = qvprotocol_param_r_get_str(index, &bytes);
  const wxString s = n > 0 ? TextFromBytes(bytes, static_cast<size_t>(n)) : wxString();
  SetValueText(s, true);
  rawValue = s;
}

bool PdsConfigElementStr::AppendToMessage() {
  const std::string bytes = pds::TextToDevice(valueText, QVPROTOCOL_MAX_STR);
  qvprotocol_param_w_add_str(index, bytes.data(), static_cast<int>(bytes.size()));
  return true;
}

bool PdsConfigElementStr::Parse(wxString &values, bool apply) {
  if (!values.StartsWith("\"")) {
    const wxString token = TakeToken(values);
    if (token.empty()) return false;
    if (!apply) return true;
    SetValueText(token, true);
    rawValue = token;
    return true;
  }
  // A quoted value. The set's last string runs to the last quote of the
  // line, so that a string holding quotes reads back whole. An earlier one
  // ends where the writer ends it: at the first quote that the separator
  // follows, a space, the same character that ends an unquoted value (which
  // may hold a quote and a tab); so the strings after it keep their own
  // values. Without such a quote it, too, runs to the last quote.
  const size_t last = values.rfind('"');
  // A last quote at position 0 is the opening one, so the value has no end. As the set's last
  // string, "a"b" "c" gives a"b" "c; as an earlier one it gives a"b and leaves "c".
  size_t close = last == 0 ? wxString::npos : last;
  if (!(owner && owner->IsLastString(this))) {
    // The search starts at position 1, or the opening quote of a value that begins with a space
    // would match.
    const size_t quoteSpace = values.find("\" ", 1);
    if (quoteSpace != wxString::npos) close = quoteSpace;
  }
  if (close == wxString::npos) return false;
  const wxString token = values.Mid(1, close - 1);
  values = TrimLeft(values.Mid(close + 1));
  if (!apply) return true;
  // Two quotes with nothing between are the empty string.
  SetValueText(token, true);
  rawValue = token;
  return true;
}

wxString PdsConfigElementStr::ToText() { return Separator() + "\"" + valueText + "\""; }

wxString PdsConfigElementStr::TextCannotHold() const {
  if (valueText.find_first_of("\r\n") != wxString::npos) return "a line break";
  // The same condition by which Parse ends an earlier string, needed because ToText escapes
  // nothing. A string without an owner counts as an earlier one.
  if (!(owner && owner->IsLastString(this)) && valueText.find("\" ") != wxString::npos)
    return "a quote followed by a space";
  return wxString();
}

void PdsConfigElementStr::Dump() {
  qvlog_printf(" %-20s '%s' %s", name.utf8_string().c_str(), rawValue.utf8_string().c_str(),
               unit.utf8_string().c_str());
}

// ------------------------------------------------------ PdsConfigElementVector

PdsConfigElementVector::PdsConfigElementVector(PdsConfig *owner_, int index_, const wxString &name_,
                                               const wxString &unit_)
    : PdsConfigElement(owner_, index_, name_, unit_),
      first(owner_, index_, wxString(), wxString()),
      second(owner_, index_, wxString(), wxString()) {
  // The precision of the wire format, so that TakeGiven judges a change by the integer that would
  // be sent.
  first.SetStepsPerUnit(256);
  second.SetStepsPerUnit(256);
}

wxString PdsConfigElementVector::Normalize(const wxString &text) { return text; }

void PdsConfigElementVector::LoadFromReply(bool valid) {
  if (!valid) {
    first.LoadFromReply(false);
    second.LoadFromReply(false);
    return;
  }
  int32_t v[2] = {0, 0};
  qvprotocol_param_r_get_vector(index, v);
  PdsConfigElementFloat *parts[2] = {&first, &second};
  for (int k = 0; k < 2; ++k) {
    parts[k]->LoadValue(v[k] / 256.0);
    raw_[k] = v[k];
  }
}

bool PdsConfigElementVector::AppendToMessage() {
  PdsConfigElementFloat *parts[2] = {&first, &second};
  int32_t out[2];
  for (int k = 0; k < 2; ++k) {
    float f;
    bool asRead = false;
    if (!parts[k]->ValueToSend(&f, &asRead)) return false;
    if (asRead) {
      // The raw integer is sent because a float holds 24 significant bits: 16777217 / 256 would go
      // back as 16777216.
      out[k] = raw_[k];
      continue;
    }
    // Units of 1/256, to the nearest integer with halves away from zero.
    const double scaled = std::round(static_cast<double>(f) * 256.0);
    // Tested before the cast, which is undefined outside the int32_t range. Both components are
    // settled before anything is added, so a failure leaves the message as it was.
    if (scaled < std::numeric_limits<int32_t>::min() || scaled > std::numeric_limits<int32_t>::max()) return false;
    out[k] = static_cast<int32_t>(scaled);
  }
  qvprotocol_param_w_add_vector(index, out[0], out[1]);
  return true;
}

bool PdsConfigElementVector::Parse(wxString &values, bool apply) {
  // Both are parsed even when the first fails, so the line moves on past both tokens. With apply,
  // a component that parsed is then stored although the result is false.
  const bool a = first.Parse(values, apply);
  const bool b = second.Parse(values, apply);
  return a && b;
}

// The components share the vector's index, so their own ToText would put no space between them at
// index 0.
wxString PdsConfigElementVector::ToText() { return Separator() + first.NumberText() + " " + second.NumberText(); }

void PdsConfigElementVector::Dump() {
  first.Dump();
  qvlog_printf(", ");
  second.Dump();
}
