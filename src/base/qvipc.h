// Byte endpoints of recorded-frame streams: files, standard input and output,
// and TCP connections to a server that sends a recording.
#pragma once

#include <netinet/in.h>

typedef enum {
  QVIPC_TYPE_FILE = 0,  // a path, "/dev/stdin" or "/dev/stdout"
  QVIPC_TYPE_INET = 4,  // TCP client; the path is a host, a blank and a port
} qvipc_type_t;

typedef enum {
  QVIPC_MODE_READER = 0,
  QVIPC_MODE_WRITER = 1,
} qvipc_mode_t;

// Receive buffer asked for on TCP readers.
#define QVIPC_TCP_RCVBUF 0x20000

// Opens a stream; 0 with the descriptor stored in *fd, or -1.
// A TCP reader waits for its server, trying once a second while the
// connection is refused.
int qvipc_create(int *fd, const char *path, int type, int mode);
int qvipc_create_reader(int *fd, const char *path, int type);
int qvipc_create_writer(int *fd, const char *path, int type);

// True when text, a dotted IPv4 address or a host name followed by a blank
// and a port, gives an IPv4 socket address.
bool qvipc_init_inet_sockaddr_client(struct sockaddr_in *addr, const char *text);

// The pause between connection attempts of a TCP reader, in milliseconds
// (one second; tests may shorten it).
void qvipc_set_connect_retry_ms(int ms);
