// Identity and one-time-programmable (OTP) words of a range of scan
// controllers, read over the bridge and kept as text lines for the result
// file and the board-communication log.
#pragma once

#include <wx/arrstr.h>

class H5Results;

class AsicIdentity {
 public:
  AsicIdentity(int first, int count);
  ~AsicIdentity();

  // Empties both line lists; the range stays.
  void Clear();
  // Power-cycles the chain, lets the bridge enumerate it and reads, for each
  // controller of the range in order, its id and its four OTP words. True
  // when every controller was read; otherwise the lines read before the
  // failure stay. Opens (and closes) its own bridge connection.
  bool Read();
  // "_AsicID" and "_AsicOTP" at the top of the file; nothing without id
  // lines, no "_AsicOTP" without OTP lines.
  void WriteResults(H5Results &results) const;

  int GetFirst() const { return first; }
  int GetCount() const { return count; }
  const wxArrayString &GetIdLines() const { return idLines; }
  const wxArrayString &GetOtpLines() const { return otpLines; }

 private:
  int first;
  int count;
  wxArrayString idLines;
  wxArrayString otpLines;
};
