/*
 * Turns a path, a type and a mode into an open descriptor: qvipc_create checks its pointers, then
 * hands over to the opener for that pairing. Files open in both modes, TCP for reading only; other
 * pairings are logged and give -1. *fd is written only on success. The TCP opener blocks its
 * caller for as long as the server refuses, and reads its pause from an atomic, so another thread
 * may change it between attempts.
 */
#include "base/qvipc.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/qvlog.h"

namespace {
std::atomic<int> g_connect_retry_ms{1000};

int open_tcp_reader(int *fd, const char *path) {
  struct sockaddr_in addr;
  for (;;) {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
      QV_ERROR("socket fail %d\n", errno);
      return -1;
    }
    // Set before connect, because TCP settles its window scaling during the handshake. A failure
    // here is only logged, and the connection goes on with the system's buffer size.
    int rcvbuf = QVIPC_TCP_RCVBUF;
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) != 0)
      QV_ERROR("setsockopt fail %d\n", errno);
    if (!qvipc_init_inet_sockaddr_client(&addr, path)) {
      close(sock);
      QV_ERROR("init inet sockaddr client fail\n");
      return -1;
    }
    if (connect(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0) {
      *fd = sock;
      return 0;
    }
    int err = errno;
    // A socket whose connect failed is in an unspecified state: every
    // attempt starts from a new one.
    close(sock);
    if (err != EINTR && err != ECONNREFUSED) {
      QV_ERROR("connect fail %d\n", err);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(g_connect_retry_ms.load()));
  }
}

int open_file_reader(int *fd, const char *path) {
  // Duplicated, so that closing the returned descriptor leaves the process's own standard input
  // open.
  int f = strncmp(path, "/dev/stdin", 10) == 0 ? dup(STDIN_FILENO) : open(path, O_RDONLY | O_CLOEXEC);
  if (f < 0) {
    QV_SYSERROR();
    return -1;
  }
  *fd = f;
  return 0;
}

int open_file_writer(int *fd, const char *path) {
  int f;
  if (strncmp(path, "/dev/stdout", 11) == 0) {
    f = dup(STDOUT_FILENO);
  } else {
    f = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (f < 0) {
    // The caller names the file with the reason.
    const int err = errno;
    QV_SYSERROR();
    errno = err;
    return -1;
  }
  *fd = f;
  return 0;
}
}  // namespace

// Zero and negative values become 1, so the retry loop keeps a pause between attempts.
void qvipc_set_connect_retry_ms(int ms) { g_connect_retry_ms = ms > 0 ? ms : 1; }

int qvipc_create(int *fd, const char *path, int type, int mode) {
  if (!fd || !path) {
    QV_ERROR("Bad fd or filename\n");
    return -1;
  }
  if (mode == QVIPC_MODE_READER) {
    if (type == QVIPC_TYPE_INET) return open_tcp_reader(fd, path);
    if (type == QVIPC_TYPE_FILE) return open_file_reader(fd, path);
    QV_ERROR("Unknown ipc type %d\n", type);
    return -1;
  }
  if (mode == QVIPC_MODE_WRITER) {
    if (type == QVIPC_TYPE_FILE) return open_file_writer(fd, path);
    QV_ERROR("Unknown ipc type %d\n", type);
    return -1;
  }
  QV_ERROR("Unknown ipc mode %d\n", mode);
  return -1;
}
