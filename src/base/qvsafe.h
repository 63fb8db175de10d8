// Whole-buffer reads and writes over descriptors, sockets and memory cursors,
// and the one way files that replace older ones are written.
//
// A memory cursor is a pointer to a byte pointer: reading or writing through it
// copies at the pointer and advances it by the length. The same block reader
// and writer code serve a file descriptor and a memory cursor this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// A failed read or write (not an end of file) prints the line of a failed
// system call, then one naming the file and the system's reason.
//
// True when exactly size bytes were read; end of file before that is false.
bool safe_read(int fd, void *buffer, size_t size);
// Copies from *cursor and advances it when cursor is given, else safe_read(fd).
bool safe_read_cursor(uint8_t **cursor, int fd, void *buffer, size_t size);
// True when exactly size bytes were received; an orderly close is false.
bool safe_recv(int sock, void *buffer, size_t size);
// True when all size bytes were written.
bool safe_write(int fd, const void *data, size_t size);
// Copies to *cursor and advances it when cursor is given, else safe_write(fd).
bool safe_write_cursor(uint8_t **cursor, int fd, const void *data, size_t size);

// How a replacement ended, for a caller that words its own message.
struct ReplaceResult {
  // The name holds the new contents: after success, and also when only the
  // flush of the folder failed (the rename is done but may not survive a
  // power cut).
  bool inPlace = false;
  // The file replaced, symbolic links followed (the path given when a link
  // cannot be followed).
  std::string file;
  // What failed and why, naming no file ("cannot write its new copy: File
  // too large"); empty after success.
  std::string failure;
};

// Gives the file at `path` new contents such that, whatever happens meanwhile
// (a failed write, a full disk, a crash, a power cut), the name holds either
// the old contents or all of the new: `fill` writes them into a new file in the
// same folder (".<name>.qvsafe~" and ten letters or digits), which is flushed
// to disk and renamed over the old one (never removed first), and then the
// folder itself is flushed. A symbolic link is written through: its target
// gets the new contents and the link stays. Only the folder's path, not the
// new file's, has to fit the system's limit on a path.
//
// The file keeps its permission bits and its POSIX access ACL (a file that had
// none gets none); its owner where the process may give it (a privileged
// one), and its group wherever the process may set it (a member of the
// group), also when the owner cannot be kept: the new file is then the
// writer's. A new file gets what making it directly would give it: 0666 less
// the umask, or what the folder's default ACL says. What cannot be kept:
// other hard links to the old file go on naming the old contents, and other
// extended attributes than the ACL are not copied.
//
// New files that an earlier replacement of the same name left behind when it
// was cut short (a crash, a kill) are removed first: only files named as
// above, regular, of the writing user, with no other link and not locked. A
// replacement still writing holds a lock on its new file, which keeps it from
// being taken for one left behind. No other file beside the target is ever
// touched, whatever its name.
//
// `fill` gets the descriptor of the new file and returns false when it could
// not write it (errno saying why); should it throw, the new file is removed
// and the exception goes on. False on any failure, with *error (when not
// null) naming the file, the step and the reason, and *result (when not null)
// telling the parts apart; no new file is left then, and the old file is
// untouched unless only the last flush failed.
bool safe_replace_file(const char *path, const std::function<bool(int fd)> &fill, std::string *error,
                       ReplaceResult *result = nullptr);
// safe_replace_file with `size` bytes as the new contents.
bool safe_replace_file(const char *path, const void *data, size_t size, std::string *error,
                       ReplaceResult *result = nullptr);

// Whether safe_replace_file could make its new file for `path`: the name (its
// links followed) is free or a regular file, and a new file can be made in
// its folder (one is made and removed). False, with *error (when not null)
// naming the file and why, otherwise. Nothing is written or flushed.
bool can_replace_file(const char *path, std::string *error);

// For tests: replaces the flush (fsync) that safe_replace_file makes of the
// new file and of its folder, so that a failing disk can be played; null puts
// fsync back. Returns the flush it replaced. Not to be changed while another
// thread replaces a file.
using SafeReplaceFlush = int (*)(int fd);
SafeReplaceFlush set_safe_replace_flush_for_tests(SafeReplaceFlush flush);
