#include "touchtool/ResultArchive.h"

#include <unistd.h>

#include <wx/datetime.h>
#include <wx/file.h>
#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/qvsafe.h"

namespace {

// Copies one file into the current entry; false on any read or write error.
bool CopyInto(wxZipOutputStream &zip, const wxString &path) {
  wxFile in;
  if (!in.Open(path, wxFile::read)) return false;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = in.Read(buffer.data(), buffer.size());
    if (n == wxInvalidOffset) return false;
    if (n == 0) return true;
    zip.Write(buffer.data(), static_cast<size_t>(n));
    if (zip.LastWrite() != static_cast<size_t>(n) || !zip.IsOk()) return false;
  }
}

bool AddEntry(wxZipOutputStream &zip, const wxString &path, const wxString &entryName) {
  if (!wxFileName::FileExists(path)) return false;
  if (!zip.PutNextEntry(entryName, wxDateTime::Now())) return false;
  return CopyInto(zip, path) && zip.CloseEntry();
}

bool PackInto(int fd, const wxArrayString &files, const wxString &attachment) {
  wxFile file(fd);
  bool ok = true;
  {
    wxFileOutputStream out(file);
    wxZipOutputStream zip(out);
    for (const wxString &path : files) {
      if (!ok) break;
      ok = AddEntry(zip, path, "file." + wxFileName(path).GetExt());
    }
    if (ok && !attachment.empty()) ok = AddEntry(zip, attachment, wxFileName(attachment).GetFullName());
    ok = zip.Close() && ok;
    ok = ok && out.IsOk();
  }
  file.Detach();  // the descriptor stays its opener's
  return ok;
}

}  // namespace

wxString ProposedResultName(const struct tm &when) {
  static const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char *day = when.tm_wday >= 0 && when.tm_wday < 7 ? kDays[when.tm_wday] : "???";
  const char *month = when.tm_mon >= 0 && when.tm_mon < 12 ? kMonths[when.tm_mon] : "???";
  wxString name = wxString::Format("%s Result %s %s %2d %02d:%02d:%02d %d.qvtt", "Korvalen Test Tool 2.0", day,
                                   month, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec,
                                   when.tm_year + 1900);
  name.Replace(" ", "_");
  name.Replace(":", "-");
  return name;
}

wxString MakeWorkFolder(const wxString &parent, const wxString &prefix) {
  if (parent.empty()) return wxEmptyString;
  const wxString pattern = wxFileName(parent, prefix + "-XXXXXX").GetFullPath();
  std::string buffer = pattern.utf8_string();
  if (!mkdtemp(buffer.data())) return wxEmptyString;
  return wxString::FromUTF8(buffer);
}

bool WriteResultArchive(const wxFileName &archive, const wxArrayString &files, const wxString &attachment) {
  // Failures are reported by the result alone: the toolkit's own error
  // messages would open message boxes from the save thread.
  wxLogNull quiet;
  if (files.empty() && attachment.empty()) return false;
  const std::string target = archive.GetFullPath().utf8_string();
  if (!safe_replace_file(target.c_str(), [&](int fd) { return PackInto(fd, files, attachment); }, nullptr))
    return false;
  for (const wxString &path : files) unlink(path.utf8_string().c_str());
  return true;
}
