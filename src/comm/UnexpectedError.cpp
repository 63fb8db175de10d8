/*
 * Rethrows the exception being handled inside a nested try to learn its type and text, and words
 * the line reporting it.
 */
#include "comm/UnexpectedError.h"

#include <cstring>
#include <exception>

#include "usb/TextBytes.h"

wxString CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception &e) {
    const char *what = e.what();
    return what ? TextFromBytes(what, std::strlen(what)) : wxString();
  } catch (...) {
    return "unknown exception";
  }
}

wxString UnexpectedErrorLine(const wxString &run, const wxString &text) {
  return run + " stopped by an unexpected error (" + text + ")";
}
