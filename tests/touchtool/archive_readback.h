// Reading a result archive back as a reader of the format would: every
// entry's name (UTF-8), bytes and time stamp, in the archive's order.
#pragma once

#include <wx/datetime.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <memory>
#include <string>
#include <vector>

struct ArchiveEntry {
  std::string name;
  std::string bytes;
  wxDateTime time;
};

// False when the file is not a complete ZIP archive.
inline bool ReadArchive(const std::string &path, std::vector<ArchiveEntry> *entries) {
  entries->clear();
  wxFFileInputStream file(wxString::FromUTF8(path));
  if (!file.IsOk()) return false;
  wxZipInputStream zip(file, wxConvUTF8);
  std::unique_ptr<wxZipEntry> entry;
  while (entry.reset(zip.GetNextEntry()), entry) {
    ArchiveEntry seen;
    seen.name = entry->GetName(wxPATH_UNIX).utf8_string();
    seen.time = entry->GetDateTime();
    char buffer[4096];
    while (!zip.Eof()) {
      zip.Read(buffer, sizeof buffer);
      seen.bytes.append(buffer, zip.LastRead());
    }
    entries->push_back(seen);
  }
  return zip.GetLastError() == wxSTREAM_EOF;
}

inline std::vector<std::string> EntryNames(const std::vector<ArchiveEntry> &entries) {
  std::vector<std::string> names;
  for (const ArchiveEntry &e : entries) names.push_back(e.name);
  return names;
}
