#include "touchtool/ResultArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/datetime.h>
#include <wx/file.h>
#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The permission bits a newly created file gets from this process's umask.
// The umask is read from /proc instead of being set and reset, which would
// race with other threads creating files.
mode_t NewFileMode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    unsigned mask = 0;
    if (std::sscanf(line.c_str(), "Umask: %o", &mask) == 1) return 0666 & ~static_cast<mode_t>(mask);
  }
  return 0644;
}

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
  wxFile file(fd);  // closes fd when it goes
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
  ok = ok && fsync(file.fd()) == 0;
  ok = file.Close() && ok;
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
  const wxFileName target(archive.GetFullPath());
  const wxString partName = wxFileName(target.GetPath(), "." + target.GetFullName() + ".XXXXXX").GetFullPath();
  std::string part = partName.utf8_string();
  const int fd = mkstemp(part.data());
  if (fd < 0) return false;

  // A replaced archive keeps its permissions; a new one gets the usual ones.
  struct stat old {};
  const std::string targetPath = target.GetFullPath().utf8_string();
  const mode_t mode = stat(targetPath.c_str(), &old) == 0 ? (old.st_mode & 07777) : NewFileMode();
  bool ok = fchmod(fd, mode) == 0;
  ok = PackInto(fd, files, attachment) && ok;
  ok = ok && std::rename(part.c_str(), targetPath.c_str()) == 0;
  if (!ok) {
    unlink(part.c_str());
    return false;
  }
  for (const wxString &path : files) unlink(path.utf8_string().c_str());
  return true;
}
