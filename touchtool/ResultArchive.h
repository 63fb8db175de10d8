// The result archive of touchtool (".qvtt"): a ZIP file of the work files a
// save produced and the operator's attachment, and the pieces around it
// that need no window: the proposed file name and the private work folder.
#pragma once

#include <ctime>

#include <wx/arrstr.h>
#include <wx/filename.h>
#include <wx/string.h>

// "Korvalen_Test_Tool_2.0_Result_" followed by the local time in the C
// library's ctime layout (English day and month names whatever the locale,
// day of month padded with a blank) and ".qvtt"; blanks become underscores
// and colons hyphens: ..._Result_Wed_Jun__4_14-03-12_2020.qvtt.
wxString ProposedResultName(const struct tm &when);

// A new folder only this process can use, in `parent`, whose name begins
// with `prefix`; its full path, or empty when it cannot be made.
wxString MakeWorkFolder(const wxString &parent, const wxString &prefix);

// Packs `files`, in order, as entries "file." + the file's extension, then
// the attachment (when the path is not empty) under its file name without
// folders. Every entry carries the local time it was started at.
//
// The archive is written to a new file beside `archive` and renamed over it
// only when complete (safe_replace_file), so a failed packing leaves nothing
// at `archive` (and an older file there unchanged). It fails when a listed file or the
// attachment cannot be read, on any write error, and when there would be no
// entry at all. On success the listed files are deleted (the attachment
// never is); on failure they all stay.
bool WriteResultArchive(const wxFileName &archive, const wxArrayString &files, const wxString &attachment);
