// The text a failed save gives for a file it could not make, read or write,
// worded as the file replacement words its own: the file, what could not be
// done, and the system's reason.
#pragma once

#include <cerrno>
#include <cstring>

#include <wx/string.h>

// "<file>: <step>: <the system's text for err>"; a missing errno reads as an
// input/output error, which is what the caller saw.
inline wxString FileFailure(const wxString &file, const char *step, int err) {
  return file + ": " + step + ": " + wxString::FromUTF8(std::strerror(err != 0 ? err : EIO));
}
