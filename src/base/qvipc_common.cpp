/*
 * Puts the reader and writer shorthands on top of qvipc_create, and turns address text into an
 * IPv4 socket address. The text is tried as a dotted address first and otherwise as a host name,
 * whose lookup may block; both ways meet at the port check. A failure can leave *addr partly
 * filled, so it is usable only after true.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "base/qvipc.h"
#include "base/qvlog.h"

int qvipc_create_reader(int *fd, const char *path, int type) {
  return qvipc_create(fd, path, type, QVIPC_MODE_READER);
}

int qvipc_create_writer(int *fd, const char *path, int type) {
  return qvipc_create(fd, path, type, QVIPC_MODE_WRITER);
}

bool qvipc_init_inet_sockaddr_client(struct sockaddr_in *addr, const char *text) {
  QV_ASSERT(addr != nullptr);
  memset(addr, 0, sizeof(*addr));
  addr->sin_family = AF_INET;
  if (!text) text = "";

  unsigned a, b, c, d, port;
  char tail;
  if (sscanf(text, "%u.%u.%u.%u %u%c", &a, &b, &c, &d, &port, &tail) == 5) {
    char dotted[64];
    snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", a, b, c, d);
    if (a > 255 || b > 255 || c > 255 || d > 255 ||
        inet_pton(AF_INET, dotted, &addr->sin_addr) != 1) {
      QV_ERROR("Not a valid ip address\n");
      return false;
    }
  } else {
    char host[257];  // at most 256 characters and the terminator
    if (sscanf(text, "%256s %u%c", host, &port, &tail) != 2) {
      QV_ERROR("Not a valid INET socket name format: %s\n", text);
      return false;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
      QV_ERROR("Unknown host: %s.\n", host);
      return false;
    }
    addr->sin_addr = reinterpret_cast<struct sockaddr_in *>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
  }
  if (port > 65535) {
    // A port that does not fit 16 bits would silently address another port.
    QV_ERROR("Not a valid INET socket name format: %s\n", text);
    return false;
  }
  addr->sin_port = htons(static_cast<uint16_t>(port));
  return true;
}
