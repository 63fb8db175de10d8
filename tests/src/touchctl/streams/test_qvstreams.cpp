/*
 * Exercises URI splitting, the opening of file and TCP endpoints, and the helpers that move whole
 * blocks through a descriptor or a memory cursor. Failures are judged by the return value and by
 * text gathered in a CaptureLog, which has to exist before the call it observes. The file test
 * works on a real file in a temporary directory, and the TCP test talks to a server thread on
 * loopback. The connect retry interval is set by a call that takes no descriptor, so the TCP test
 * puts it back to 1000 ms when it is done.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/capture_log.h"
#include "tests/support/temp_file.h"
#include "base/qvipc.h"
#include "base/qvsafe.h"
#include "base/qvuri.h"

namespace {
// Expected result of one parse. A null string means the parser must hand back null for that part,
// port -1 means the text names no port, and a null message skips the log check.
struct UriCase {
  const char *text;
  bool ok;
  const char *scheme, *host;
  int port;
  const char *path;
  const char *message;
};

// Makes null comparable and printable, since building a std::string from a null pointer is
// undefined. It also keeps null distinct from an empty string.
std::string str(const char *s) { return s ? s : "<null>"; }

}  // namespace

TEST(QvUri, ParsesTheKnownShapes) {
  const UriCase cases[] = {
      {"tcp://127.0.0.1:5555/x", true, "tcp", "127.0.0.1", 5555, "x", nullptr},
      {"tcp://[::1]:7000", true, "tcp", "::1", 7000, nullptr, nullptr},
      {"tcp://server", true, "tcp", "server", -1, nullptr, nullptr},
      {"tcp://server/", true, "tcp", "server", -1, nullptr, nullptr},
      {"tcp://:99/a/b", true, "tcp", nullptr, 99, "a/b", nullptr},
      {"tcp://[::1]", true, "tcp", "[::1]", -1, nullptr, nullptr},
      {"tcp://fe80::1", true, "tcp", "fe80::1", -1, nullptr, nullptr},
      {"file:///abs/run.qvdata", true, "file", nullptr, -1, "/abs/run.qvdata", nullptr},
      {"C:\\data\\run.qvdata", true, "C", nullptr, -1, "\\data\\run.qvdata", nullptr},
      {"recording.qvdata", true, nullptr, nullptr, -1, "recording.qvdata", nullptr},
      {"mailto:", true, "mailto", nullptr, -1, nullptr, nullptr},
      {":5555", false, nullptr, nullptr, -1, nullptr, "Malformed URI (No scheme): :5555"},
      {"", false, nullptr, nullptr, -1, nullptr, "Malformed URI (Empty)"},
      {nullptr, false, nullptr, nullptr, -1, nullptr, "Malformed URI (Null)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(str(c.text));
    CaptureLog log;
    // The outputs start with values no parse should give back, so a failure path that leaves one
    // unwritten cannot pass. Expected nulls and port -1 must have been stored by the parser
    // itself.
    char *scheme = reinterpret_cast<char *>(1), *host = reinterpret_cast<char *>(1),
         *path = reinterpret_cast<char *>(1);
    int port = 42;
    EXPECT_EQ(qvuri_parse(c.text, &scheme, &host, &port, &path), c.ok);
    EXPECT_EQ(str(scheme), str(c.scheme));
    EXPECT_EQ(str(host), str(c.host));
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(str(path), str(c.path));
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
    // The caller owns the returned strings. After a failed parse they are null, which free
    // accepts.
    free(scheme);
    free(host);
    free(path);
  }
}

TEST(QvUri, LongAndOddTextsAreSafe) {
  std::string long_host = "tcp://" + std::string(5000, 'h') + ":" + std::string(40, '9') + "/p";
  char *host = nullptr;
  int port = 0;
  // Null may be passed for parts the caller does not want. The check is fatal because strlen below
  // would read through a null host.
  ASSERT_TRUE(qvuri_parse(long_host.c_str(), nullptr, &host, &port, nullptr));
  EXPECT_EQ(strlen(host), 5000u);
  EXPECT_GT(port, 0);  // saturated, never wrapped to a negative value
  free(host);
}

TEST(QvIpc, SocketAddressTexts) {
  struct sockaddr_in addr;
  {
    // Host and port are separated by a space here, not by a colon. The structure holds both in
    // network byte order, hence ntohs and ntohl.
    ASSERT_TRUE(qvipc_init_inet_sockaddr_client(&addr, "127.0.0.1 8000"));
    EXPECT_EQ(ntohs(addr.sin_port), 8000);
    EXPECT_EQ(ntohl(addr.sin_addr.s_addr), 0x7f000001u);
  }
  {
    ASSERT_TRUE(qvipc_init_inet_sockaddr_client(&addr, "localhost 8000"));
    EXPECT_EQ(ntohs(addr.sin_port), 8000);
    // A hosts table may map localhost to another 127.x.x.x address, so just the top byte is
    // compared: 0x7f000001 >> 24 is 127.
    EXPECT_EQ(ntohl(addr.sin_addr.s_addr) >> 24, 127u);
  }
  // The two long hosts lie on either side of a length limit: 256 + 8 characters fail as a format
  // error, while 240 + 8 get as far as the name lookup. The lookup then fails because .invalid is
  // a reserved domain.
  struct Bad {
    std::string text;
    const char *message;
  } bad[] = {
      {"300.1.1.1 80", "Not a valid ip address"},
      {"", "Not a valid INET socket name format"},
      {"localhost", "Not a valid INET socket name format"},
      {"localhost 70000", "Not a valid INET socket name format"},
      {std::string(256, 'a') + ".invalid 80", "Not a valid INET socket name format"},
      {std::string(240, 'a') + ".invalid 80", "Unknown host"},
  };
  for (const auto &b : bad) {
    SCOPED_TRACE(b.text.substr(0, 40));
    CaptureLog log;
    EXPECT_FALSE(qvipc_init_inet_sockaddr_client(&addr, b.text.c_str()));
    EXPECT_TRUE(log.contains(b.message)) << log.text();
  }
}

TEST(QvIpc, RejectsBadArguments) {
  CaptureLog log;
  int fd = -1;
  EXPECT_EQ(qvipc_create(&fd, nullptr, QVIPC_TYPE_FILE, QVIPC_MODE_READER), -1);
  EXPECT_EQ(qvipc_create(nullptr, "x", QVIPC_TYPE_FILE, QVIPC_MODE_READER), -1);
  EXPECT_TRUE(log.contains("Bad fd or filename"));
  EXPECT_EQ(qvipc_create(&fd, "x", QVIPC_TYPE_FILE, 2), -1);
  EXPECT_TRUE(log.contains("Unknown ipc mode 2"));
  EXPECT_EQ(qvipc_create(&fd, "x", 3, QVIPC_MODE_READER), -1);
  // INET with writer mode is refused, although the TCP test below opens the same type as a reader.
  EXPECT_EQ(qvipc_create(&fd, "x", QVIPC_TYPE_INET, QVIPC_MODE_WRITER), -1);
  EXPECT_TRUE(log.contains("Unknown ipc type 4"));
  EXPECT_EQ(qvipc_create(&fd, "/nonexistent/dir/file", QVIPC_TYPE_FILE, QVIPC_MODE_READER), -1);
  EXPECT_TRUE(log.contains("SYSERROR        at"));
}

TEST(QvIpc, FileWriterTruncatesAndShortReadFails) {
  TempDir dir;
  std::string path = dir.path("rec.bin");
  {
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    // The old content is longer than the 100 bytes asked for later. Without truncation that read
    // would find 500 bytes and succeed instead of failing at 60.
    std::vector<uint8_t> old(500, 0xAA);
    ASSERT_TRUE(safe_write(fd, old.data(), old.size()));
    close(fd);
  }
  int w = -1;
  ASSERT_EQ(qvipc_create_writer(&w, path.c_str(), QVIPC_TYPE_FILE), 0);
  std::vector<uint8_t> data(60);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  // With a null cursor the helper works on the descriptor; CursorsAdvance covers the opposite
  // case.
  ASSERT_TRUE(safe_write_cursor(nullptr, w, data.data(), data.size()));
  close(w);

  int r = -1;
  ASSERT_EQ(qvipc_create_reader(&r, path.c_str(), QVIPC_TYPE_FILE), 0);
  uint8_t buf[100];
  EXPECT_FALSE(safe_read(r, buf, sizeof buf));  // only 60 bytes are there
  close(r);
  // Opened again to start from offset 0, since the failed read has already moved through the file.
  ASSERT_EQ(qvipc_create_reader(&r, path.c_str(), QVIPC_TYPE_FILE), 0);
  ASSERT_TRUE(safe_read_cursor(nullptr, r, buf, 60));
  EXPECT_EQ(0, memcmp(buf, data.data(), 60));
  EXPECT_FALSE(safe_read(r, buf, 1));
  close(r);
}

TEST(QvSafe, CursorsAdvance) {
  uint8_t store[8] = {};
  uint8_t *w = store;
  uint32_t a = 0x11223344, b = 0x55667788;
  // Descriptor -1 cannot be written to, so success shows that the bytes went to memory. Two calls
  // of 4 bytes leave the cursor at store + 8.
  ASSERT_TRUE(safe_write_cursor(&w, -1, &a, 4));
  ASSERT_TRUE(safe_write_cursor(&w, -1, &b, 4));
  EXPECT_EQ(w, store + 8);
  uint8_t *r = store;
  uint32_t x = 0, y = 0;
  ASSERT_TRUE(safe_read_cursor(&r, -1, &x, 4));
  ASSERT_TRUE(safe_read_cursor(&r, -1, &y, 4));
  EXPECT_EQ(x, a);
  EXPECT_EQ(y, b);
}

TEST(QvIpc, TcpReaderWaitsForALateServerAndSeesAnEarlyClose) {
  // Find a free port, then listen on it only after the reader started.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the kernel pick a port. Reading it back into addr matters because the
  // server thread binds that same structure.
  getsockname(probe, reinterpret_cast<sockaddr *>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(probe);

  // A short interval gives the reader several attempts within the server's 100 ms delay.
  qvipc_set_connect_retry_ms(20);
  std::atomic<bool> listening{false};
  std::thread server([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int l = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    listen(l, 1);
    listening = true;
    int c = accept(l, nullptr, nullptr);
    const char msg[] = "0123456789";
    send(c, msg, 10, 0);
    close(c);  // closes in the middle of the reader's second record
    close(l);
  });
  int fd = -1;
  std::string where = "127.0.0.1 " + std::to_string(port);
  ASSERT_EQ(qvipc_create_reader(&fd, where.c_str(), QVIPC_TYPE_INET), 0);
  EXPECT_TRUE(listening.load());
  char buf[8];
  EXPECT_TRUE(safe_recv(fd, buf, 6));
  EXPECT_EQ(std::string(buf, 6), "012345");
  EXPECT_FALSE(safe_recv(fd, buf, 8));  // 4 bytes, then an orderly close
  close(fd);
  // The thread uses addr and listening by reference, so it has to end before they go out of scope.
  server.join();
  qvipc_set_connect_retry_ms(1000);
}
