// Whole-buffer reads and writes over descriptors, sockets and memory cursors.
//
// A memory cursor is a pointer to a byte pointer: reading or writing through it
// copies at the pointer and advances it by the length. The same block reader
// and writer code serve a file descriptor and a memory cursor this way.
#pragma once

#include <cstddef>
#include <cstdint>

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
