#include "touchtool/ResultArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/stream.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/qvsafe.h"
#include "touchtool/FileFailure.h"

namespace {

// The archive's bytes into a descriptor, each write whole (a write that
// takes only part of its bytes goes on with the rest). The first write or
// seek that fails (a full disk, a file-size limit, an I/O error) makes the
// stream fail for good, so that the zip stream, which looks at the last
// write only, cannot miss it.
class DescriptorOutputStream : public wxOutputStream {
 public:
  explicit DescriptorOutputStream(int fd) : fd_(fd) {}
  // The errno of the first failure; 0 while every byte reached the file.
  int Failure() const { return failure_; }

 protected:
  size_t OnSysWrite(const void *buffer, size_t size) override {
    if (failure_ == 0 && !safe_write(fd_, buffer, size)) Fail();
    return failure_ == 0 ? size : 0;
  }
  wxFileOffset OnSysSeek(wxFileOffset offset, wxSeekMode mode) override {
    if (failure_ != 0) return wxInvalidOffset;
    const int whence = mode == wxFromStart ? SEEK_SET : mode == wxFromCurrent ? SEEK_CUR : SEEK_END;
    const off_t at = lseek(fd_, offset, whence);
    if (at < 0) Fail();
    return at < 0 ? wxInvalidOffset : at;
  }
  wxFileOffset OnSysTell() const override { return failure_ != 0 ? wxInvalidOffset : lseek(fd_, 0, SEEK_CUR); }

 private:
  void Fail() {
    failure_ = errno != 0 ? errno : EIO;
    m_lasterror = wxSTREAM_WRITE_ERROR;
  }

  int fd_;
  int failure_ = 0;
};

// The toolkit's zip stream, made safe to destroy after a write error. The
// toolkit leaves an entry's compressor open when writing fails, and its
// destructor deletes the stream that compressor writes into before the
// compressor, whose last flush then writes into freed memory. Here the
// compressor is closed while everything it writes to still lives.
class ZipStream : public wxZipOutputStream {
 public:
  explicit ZipStream(wxOutputStream &out) : wxZipOutputStream(out, -1, wxConvUTF8) {}
  ~ZipStream() override {
    Close();
    if (open_) wxZipOutputStream::CloseCompressor(open_);
  }

 protected:
  wxOutputStream *OpenCompressor(wxOutputStream &stream, wxZipEntry &entry, const Buffer bufs[]) override {
    open_ = wxZipOutputStream::OpenCompressor(stream, entry, bufs);
    return open_;
  }
  bool CloseCompressor(wxOutputStream *comp) override {
    if (comp == open_) open_ = nullptr;
    return wxZipOutputStream::CloseCompressor(comp);
  }

 private:
  wxOutputStream *open_ = nullptr;
};

// Opens a file to pack; -1, with *readFailure naming it and why, when it
// cannot be read. Only a regular file is opened: a pipe would hold the save.
int OpenToPack(const wxString &path, wxString *readFailure) {
  const std::string name = path.utf8_string();
  struct stat st {};
  if (stat(name.c_str(), &st) != 0) {
    *readFailure = FileFailure(path, "cannot be packed", errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *readFailure = path + ": cannot be packed: it is not a regular file";
    return -1;
  }
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) *readFailure = FileFailure(path, "cannot be packed", errno);
  return fd;
}

// Copies the open file `path` into the current entry, counting its bytes and
// their CRC-32 into `packed`; false on any read or write error, with
// *readFailure naming the file when the read failed.
bool CopyInto(wxZipOutputStream &zip, int in, const wxString &path, PackedEntry *packed, wxString *readFailure) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *readFailure = FileFailure(path, "cannot be packed", errno);
      return false;
    }
    if (n == 0) return true;
    packed->size += n;
    packed->crc = static_cast<uint32_t>(crc32(packed->crc, reinterpret_cast<const Bytef *>(buffer.data()),
                                              static_cast<uInt>(n)));
    zip.Write(buffer.data(), static_cast<size_t>(n));
    if (zip.LastWrite() != static_cast<size_t>(n) || !zip.IsOk()) return false;
  }
}

bool AddEntry(wxZipOutputStream &zip, const wxString &path, const wxString &entryName,
              std::vector<PackedEntry> *packed, wxString *readFailure) {
  const int in = OpenToPack(path, readFailure);
  if (in < 0) return false;
  auto *entry = new wxZipEntry(entryName, wxDateTime::Now());
  packed->push_back({entry->GetInternalName(), 0, static_cast<uint32_t>(crc32(0, nullptr, 0))});
  const bool added = zip.PutNextEntry(entry) && CopyInto(zip, in, path, &packed->back(), readFailure) &&
                     zip.CloseEntry();
  close(in);
  return added;
}

bool PackInto(int fd, const wxArrayString &files, const wxString &attachment, std::vector<PackedEntry> *packed,
              wxString *readFailure) {
  packed->clear();
  DescriptorOutputStream out(fd);
  bool ok = true;
  {
    ZipStream zip(out);
    for (const wxString &path : files) {
      if (!ok) break;
      ok = AddEntry(zip, path, "file." + wxFileName(path).GetExt(), packed, readFailure);
    }
    if (ok && !attachment.empty())
      ok = AddEntry(zip, attachment, wxFileName(attachment).GetFullName(), packed, readFailure);
    ok = zip.Close() && ok;
  }
  ok = ok && out.Failure() == 0;
  if (out.Failure() != 0) errno = out.Failure();
  return ok;
}

}  // namespace

bool ArchiveHoldsEntries(const wxString &path, const std::vector<PackedEntry> &entries) {
  wxLogNull quiet;  // a damaged archive is this function's result, not a message box
  wxFileInputStream file(path);
  if (!file.IsOk()) return false;
  wxZipInputStream zip(file, wxConvUTF8);
  std::vector<char> buffer(64 * 1024);
  for (const PackedEntry &packed : entries) {
    const std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry());
    if (!entry || entry->GetInternalName() != packed.name) return false;
    wxFileOffset size = 0;
    uLong crc = crc32(0, nullptr, 0);
    while (zip.IsOk()) {
      zip.Read(buffer.data(), buffer.size());
      const size_t n = zip.LastRead();
      size += static_cast<wxFileOffset>(n);
      crc = crc32(crc, reinterpret_cast<const Bytef *>(buffer.data()), static_cast<uInt>(n));
    }
    // The end of an entry is reported only when its bytes agree with the
    // size and CRC-32 the archive records for it; anything else is an error.
    if (zip.GetLastError() != wxSTREAM_EOF) return false;
    if (size != packed.size || crc != packed.crc) return false;
    if (entry->GetSize() != packed.size || entry->GetCrc() != packed.crc) return false;
  }
  const std::unique_ptr<wxZipEntry> extra(zip.GetNextEntry());
  return !extra && zip.GetLastError() == wxSTREAM_EOF;
}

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

wxString MakeWorkFolder(const wxString &parent, const wxString &prefix, wxString *failure) {
  if (parent.empty()) {
    if (failure) *failure = "no folder for the work files was given";
    return wxEmptyString;
  }
  const wxString pattern = wxFileName(parent, prefix + "-XXXXXX").GetFullPath();
  std::string buffer = pattern.utf8_string();
  if (!mkdtemp(buffer.data())) {
    if (failure) *failure = FileFailure(parent, "cannot make a work folder in it", errno);
    return wxEmptyString;
  }
  return wxString::FromUTF8(buffer);
}

bool WriteResultArchive(const wxFileName &archive, const wxArrayString &files, const wxString &attachment,
                        wxString *failure) {
  // Failures are reported by the result alone: the toolkit's own error
  // messages would open message boxes from the save thread.
  wxLogNull quiet;
  const wxString path = archive.GetFullPath();
  const auto fail = [failure](const wxString &why) {
    if (failure) *failure = why;
    return false;
  };
  if (files.empty() && attachment.empty()) return fail(path + ": there is nothing to pack into it");
  const std::string target = path.utf8_string();
  std::vector<PackedEntry> packed;
  wxString readFailure;
  std::string error;
  if (!safe_replace_file(
          target.c_str(), [&](int fd) { return PackInto(fd, files, attachment, &packed, &readFailure); }, &error))
    return fail(readFailure.empty() ? wxString::FromUTF8(error) : readFailure);
  // The work files are the measurement: they go only once the archive, read
  // back from the file, holds every one of them whole.
  if (!ArchiveHoldsEntries(path, packed)) {
    const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(FileFailure(path, "cannot be read back", errno));
    close(fd);
    return fail(path + ": it was written, but does not read back as it was packed");
  }
  for (const wxString &file : files) unlink(file.utf8_string().c_str());
  return true;
}
