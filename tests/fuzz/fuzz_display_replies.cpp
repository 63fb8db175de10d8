// What the display link libraries take from a display or from their settings
// files: wirepilot's reply packets (fed byte by byte), the login texts it
// cleans, linkpilot's number and port texts, and the ini files both read
// (loaded, written back and loaded again: the text must not change).
#include <string>

#include "displaylink/common/dl_ini.h"
#include "displaylink/ovrelink/ovl_internal.h"
#include "displaylink/wirepilot/wp_internal.h"
#define FUZZ_WITHOUT_TOUCHCTL
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      wplt::ReplyReader r(data[0]);
      for (size_t i = 1; i < size && r.state != wplt::ReplyReader::kComplete; i++) r.feed(data[i]);
      fuzz::check(r.index >= 0 && r.index <= wplt::kReplyBufferSize, "a reply's payload is stored within its buffer");
      if (r.state == wplt::ReplyReader::kComplete)
        fuzz::check(r.payload_len >= 0 && r.payload_len <= wplt::kReplyBufferSize, "a complete reply fits its buffer");
      break;
    }
    case 1: {
      const std::string clean = wplt::clean_text(text.data(), static_cast<int>(text.size()), data[0] & 4);
      fuzz::check(clean.size() <= text.size(), "a cleaned text is not longer");
      break;
    }
    case 2: {
      std::string host;
      int port = 0, a = 0, b = 0;
      (void)ovl::parse_lan_port(text, &host, &port);
      (void)ovl::serial_device_path(text);
      (void)ovl::baud_constant(text);
      (void)ovl::parse_int(text, &a);
      (void)ovl::parse_int_pair(text, &a, &b);
      (void)ovl::parse_seconds(text, 1.0);
      (void)wplt::parse_interface(text.c_str(), host, port);
      break;
    }
    default: {
      const fuzz::MemoryFile file("fuzz-ini", data + 1, size - 1);
      dlink::IniDocument doc;
      if (file.ok() && doc.load(file.path())) {
        (void)doc.get_string("BAUDRATE", "BPS_1", "");
        (void)doc.get_int("Connection", "UsePort", 0);
        const std::string once = doc.text();
        const fuzz::MemoryFile written("fuzz-ini", reinterpret_cast<const uint8_t *>(once.data()), once.size());
        dlink::IniDocument again;
        fuzz::check(written.ok() && again.load(written.path()), "a written ini text loads");
        fuzz::check(again.text() == once, "ini text round trip");
      }
      break;
    }
  }
  return 0;
}
