// Reading a result archive back as a reader of the format would: every
// entry's name (UTF-8), bytes and time stamp, in the archive's order; and
// bytes to pack that make an archive of a chosen size.
#pragma once

#include <wx/datetime.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <cstdint>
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

// Bytes that do not compress, so that an archive of them is about as large
// as they are.
inline std::string Noise(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (char &c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}
