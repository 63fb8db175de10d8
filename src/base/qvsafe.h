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

// Gives the file at `path` new contents such that, whatever happens meanwhile
// (a failed write, a full disk, a crash, a power cut), the name holds either
// the old contents or all of the new: `fill` writes them into a new file in the
// same folder, which is flushed to disk and renamed over the old one (never
// removed first), and then the folder itself is flushed. A symbolic link is
// written through: its target gets the new contents and the link stays. The
// file keeps its permission bits (and owner, where the process may give it);
// a new one gets 0666 less the umask.
//
// `fill` gets the descriptor of the new file and returns false when it could
// not write it (errno saying why). False on any failure, with *error (when not
// null) naming the step, the file and the reason; no temporary file is left
// then, and the old file is untouched unless only the last flush failed.
bool safe_replace_file(const char *path, const std::function<bool(int fd)> &fill, std::string *error);
// safe_replace_file with `size` bytes as the new contents.
bool safe_replace_file(const char *path, const void *data, size_t size, std::string *error);
