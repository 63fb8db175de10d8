// Harnesses of parsers that use wxWidgets start the toolkit once with
// fuzz::wx_start(). Its own assertions reached from the input bytes are
// findings as well: in a program's window each is a dialog whose Stop ends
// the program.
#pragma once

#include <wx/debug.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"

namespace fuzz {

inline void wx_assertion(const wxString &file, int line, const wxString &func, const wxString &cond,
                         const wxString &msg) {
  fprintf(stderr, "wx assertion \"%s\" reached in %s at %s:%d: %s\n", cond.utf8_string().c_str(),
          func.utf8_string().c_str(), file.utf8_string().c_str(), line, msg.utf8_string().c_str());
  abort();
}

inline void wx_start() {
  static wxInitializer wx;
  static const bool done = [] {
    wxSetAssertHandler(wx_assertion);
    return true;
  }();
  (void)done;
}

}  // namespace fuzz
