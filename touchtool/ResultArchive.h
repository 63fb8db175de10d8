// The result archive of touchtool (".qvtt"): a ZIP file of the work files a
// save produced and the operator's attachment, and the pieces around it
// that need no window: the proposed file name and the private work folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include <wx/arrstr.h>
#include <wx/filename.h>
#include <wx/string.h>

// "Korvalen_Test_Tool_2.0_Result_" followed by the local time in the C
// library's ctime layout (English day and month names whatever the locale,
// day of month padded with a blank) and ".qvtt"; blanks become underscores
// and colons hyphens: ..._Result_Wed_Jun__4_14-03-12_2020.qvtt.
wxString ProposedResultName(const struct tm &when);

// A new folder only this process can use, in `parent`, whose name begins
// with `prefix`; its full path, or empty when it cannot be made (and then,
// when `failure` is given, why: "<parent>: cannot make a work folder in it:
// <reason>").
wxString MakeWorkFolder(const wxString &parent, const wxString &prefix, wxString *failure = nullptr);

// Packs `files`, in order, as entries "file." + the file's extension, then
// the attachment (when the path is not empty) under its file name without
// folders. Every entry carries the local time it was started at.
//
// The archive is written to a new file beside `archive` and renamed over it
// only when complete (safe_replace_file), so a failed packing leaves nothing
// at `archive` (and an older file there unchanged). It fails when a listed
// file or the attachment cannot be read, on any write error (a write that
// took only part of its bytes included), and when there would be no entry
// at all. Then the archive is read back from the file: when an entry is
// missing or not whole, it fails too, leaving that archive in place. On
// success the listed files are deleted (the attachment never is); on
// failure they all stay, and `failure` (when given) names the file that
// failed and why: the archive ("<archive>: cannot write its new copy: No
// space left on device"), or a file that could not be read into it.
bool WriteResultArchive(const wxFileName &archive, const wxArrayString &files, const wxString &attachment,
                        wxString *failure = nullptr);

// One entry as packing wrote it: its name in the archive, and the byte
// count and CRC-32 of the file it was copied from.
struct PackedEntry {
  wxString name;
  wxFileOffset size = 0;
  uint32_t crc = 0;
};

// True when the archive file at `path` holds exactly `entries`, in order,
// each read and inflated whole to the size and CRC-32 packed.
bool ArchiveHoldsEntries(const wxString &path, const std::vector<PackedEntry> &entries);
