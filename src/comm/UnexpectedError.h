// What escapes a worker thread's body ends the thread's run, not the thread:
// wxThread would otherwise print "Unhandled unknown exception" and end the
// thread without its done event, and whoever waits for that event would wait
// for ever. The worker catches it and reports its run as failed with the
// exception's text.
#pragma once

#include <cxxabi.h>
#include <wx/string.h>

// The text of the exception being handled: what() of a std::exception, else
// "unknown exception". Only inside a catch block.
wxString CurrentExceptionText();

// The line that reports it: "<run> stopped by an unexpected error (<text>)".
wxString UnexpectedErrorLine(const wxString &run, const wxString &text);

// Runs body; true when it returned. When an exception escapes it, *text gets
// its text and the result is false. A thread's cancellation passes through.
template <class Body>
bool RunCatching(Body &&body, wxString *text) {
  try {
    body();
    return true;
  } catch (abi::__forced_unwind &) {
    throw;
  } catch (...) {
    *text = CurrentExceptionText();
    return false;
  }
}
