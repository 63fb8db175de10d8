// Splits a URI into scheme, host, port and path so that a frame source can
// tell a TCP server from a file name.
#pragma once

// True when text is a URI or a plain path. Every out argument may be null;
// those given are reset first (texts to null, the port to -1). Texts returned
// are new copies the caller frees with free().
bool qvuri_parse(const char *text, char **scheme, char **host, int *port, char **path);
