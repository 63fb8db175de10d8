/*
 * Chooses the process's USB backend and converts descriptor bytes. An installed backend wins;
 * otherwise one is made for the current value of the environment variable and kept, null included,
 * until that value changes or a factory is registered after a null result. One mutex guards the
 * installed backend, the kept choice and the factory table. The remaining helpers share no state
 * and work only on their arguments: they match and filter devices, convert string descriptors both
 * ways and measure HID reports.
 */
#include "platform/usb.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "base/qvlog.h"

namespace usb {

const Interface *DeviceInfo::find_interface(int number) const {
  for (const Interface &i : interfaces)
    if (i.number == number) return &i;
  return nullptr;
}

// ------------------------------------------------------ backend selection

namespace {
std::mutex g_mutex;
std::shared_ptr<Backend> g_installed;
std::shared_ptr<Backend> g_from_env;
bool g_env_done = false;
std::string g_env_name;  // TOUCH_USB_BACKEND value the choice was made for

// Built on first use, so a factory registered from another file's static initialiser does not
// depend on the order of initialisation.
std::map<std::string, BackendFactory> &factories() {
  static std::map<std::string, BackendFactory> map;
  return map;
}
}  // namespace

std::shared_ptr<Backend> usb_backend() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_installed) return g_installed;
  const char *env = getenv("TOUCH_USB_BACKEND");
  std::string name = env ? env : "";
  if (g_env_done && name == g_env_name) return g_from_env;
  g_env_done = true;
  g_env_name = name;
  g_from_env = nullptr;
  if (name.empty() || name == "libusb") {
    g_from_env = usb_libusb_backend();
    return g_from_env;
  }
  auto it = factories().find(name);
  if (it != factories().end()) {
    // The factory runs with g_mutex held, so it must not call usb_backend() or the install and
    // register functions, which lock it too.
    g_from_env = it->second();
    if (!g_from_env) QV_ERROR("USB backend '%s' could not be started\n", name.c_str());
  } else if (name == "sim") {
    QV_ERROR("TOUCH_USB_BACKEND=sim, but the simulated device is not part of this program\n");
  } else {
    QV_ERROR("Unknown USB backend '%s' in TOUCH_USB_BACKEND (use libusb or sim)\n", name.c_str());
  }
  return g_from_env;
}

std::shared_ptr<Backend> usb_backend_install(std::shared_ptr<Backend> backend) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::shared_ptr<Backend> previous = std::move(g_installed);
  g_installed = std::move(backend);
  return previous;
}

void usb_register_backend_factory(const char *name, BackendFactory factory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  factories()[name] = factory;
  // A choice made before this registration is made again on the next call.
  if (g_env_done && !g_from_env) g_env_done = false;
}

// ------------------------------------------------------------ pure helpers

bool ids_match(uint16_t vendor_id, uint16_t product_id, uint16_t want_vendor, uint16_t want_product) {
  return (want_vendor == kAnyId || want_vendor == vendor_id) &&
         (want_product == kAnyId || want_product == product_id);
}

std::vector<DeviceInfo> filter_devices(const std::vector<DeviceInfo> &devices, uint16_t vendor_id,
                                       uint16_t product_id, int interface_number) {
  std::vector<DeviceInfo> out;
  for (const DeviceInfo &d : devices) {
    if (!ids_match(d.vendor_id, d.product_id, vendor_id, product_id)) continue;
    if (interface_number >= 0 && !d.find_interface(interface_number)) continue;
    out.push_back(d);
  }
  return out;
}

std::string product_string_from_descriptor(const uint8_t *descriptor, size_t received) {
  std::string out;
  if (!descriptor || received < 2) return out;
  size_t blength = descriptor[0];
  if (descriptor[1] != 3 || received < blength || blength < 2) return out;
  // The two header bytes are not text, and an odd last byte is ignored: a length of 9 gives 3
  // units, a length of 2 gives none.
  size_t units = (blength - 2) / 2;
  for (size_t i = 0; i < units; ++i) {
    uint8_t lo = descriptor[2 + 2 * i];
    uint8_t hi = descriptor[3 + 2 * i];
    out.push_back(hi == 0 ? static_cast<char>(lo) : '?');
  }
  // The text ends at the first NUL, as a C string would.
  size_t nul = out.find('\0');
  if (nul != std::string::npos) out.resize(nul);
  return out;
}

std::vector<uint8_t> string_descriptor_from_utf8(const std::string &text) {
  std::vector<uint16_t> units;
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned c = s[i];
    // Stays U+FFFD for a byte that starts no sequence or whose sequence is cut off by the end of
    // the text; only that one byte is then consumed.
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < n) {
      // The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9.
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < n) {
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      len = 3;
    } else if ((c & 0xF8) == 0xF0 && i + 3 < n) {
      // Only the length changes, so the four bytes together become a single U+FFFD.
      len = 4;
    }
    units.push_back(cp > 0xFFFF ? 0xFFFD : static_cast<uint16_t>(cp));
    i += len;
  }
  // The length field is one byte: 126 units make 254 bytes, while 127 would make 256 and wrap to
  // 0.
  if (units.size() > 126) units.resize(126);
  std::vector<uint8_t> d;
  d.push_back(static_cast<uint8_t>(2 + 2 * units.size()));
  d.push_back(3);
  for (uint16_t u : units) {
    d.push_back(static_cast<uint8_t>(u & 0xFF));
    d.push_back(static_cast<uint8_t>(u >> 8));
  }
  return d;
}

// Walks the items once, adding up bits per report id for each kind, then turns the largest sums
// into byte lengths. The usage fields may already be filled in when a later item fails, so caps
// counts only when the result is true. A descriptor without a top-level collection that has a
// usage also gives false.
bool parse_hid_report_descriptor(const uint8_t *data, size_t length, HidCaps *caps) {
  *caps = HidCaps{};
  if (!data) return false;
  // Global state (with push/pop), bits per report id and kind.
  struct Globals {
    uint32_t usage_page = 0, report_size = 0, report_count = 0, report_id = 0;
  } g;
  std::vector<Globals> stack;
  std::map<uint32_t, uint64_t> bits[3];  // input, output, feature
  bool have_top = false;
  uint32_t first_usage = 0;  // first local usage before the top collection
  bool first_usage_set = false;
  int depth = 0;
  size_t pos = 0;
  while (pos < length) {
    uint8_t prefix = data[pos++];
    if (prefix == 0xFE) {  // long item: size byte, tag byte, data
      if (pos + 2 > length) return false;
      size_t size = data[pos];
      pos += 2;
      if (size > length - pos) return false;
      pos += size;
      continue;
    }
    size_t size = prefix & 3;
    // The two size bits can mean 0, 1, 2 or 4 bytes, so 3 stands for four.
    if (size == 3) size = 4;
    if (size > length - pos) return false;
    uint32_t value = 0;
    // Data is little-endian: the item 06 00 FF has two data bytes and the value 0xFF00.
    for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(data[pos + i]) << (8 * i);
    pos += size;
    uint8_t type = (prefix >> 2) & 3;
    uint8_t tag = prefix >> 4;
    if (type == 0) {  // main
      if (tag == 0x8 || tag == 0x9 || tag == 0xB) {
        int kind = tag == 0x8 ? 0 : tag == 0x9 ? 1 : 2;
        uint64_t add = static_cast<uint64_t>(g.report_size) * g.report_count;
        uint64_t &b = bits[kind][g.report_id];
        b += add;
        // Tested after every addition. As size and count are bounded where they are set, the sum
        // cannot overflow, and the byte length computed at the end fits an int.
        if (b > (1u << 24)) return false;
      } else if (tag == 0xA) {  // collection
        // Nested collections, and top-level ones after the first with a usage, leave the usage
        // fields alone.
        if (depth == 0 && !have_top && first_usage_set) {
          have_top = true;
          caps->usage_page = static_cast<uint16_t>(first_usage >> 16);
          caps->usage = static_cast<uint16_t>(first_usage & 0xFFFF);
        }
        ++depth;
      } else if (tag == 0xC) {  // end collection
        if (depth == 0) return false;
        --depth;
      }
      // Local items apply only up to the next main item, so a usage given for a field must not
      // name a later collection.
      first_usage_set = false;
    } else if (type == 1) {  // global
      switch (tag) {
        case 0x0: g.usage_page = value; break;
        case 0x7: g.report_size = value; break;
        case 0x8:
          // Id 0 is reserved in HID; in the bit sums it stands for reports without an id.
          if (value == 0 || value > 255) return false;
          g.report_id = value;
          break;
        case 0x9: g.report_count = value; break;
        // Saves the whole global state, report id included, for the matching pop.
        case 0xA: stack.push_back(g); break;
        case 0xB:
          if (stack.empty()) return false;
          g = stack.back();
          stack.pop_back();
          break;
        default: break;
      }
      if (g.report_size > 1024 || g.report_count > 65535) return false;
    } else if (type == 2) {  // local
      if (tag == 0x0 && !first_usage_set) {
        // A four-byte usage carries its own page in the upper half; a shorter one takes the
        // current page, so page 1 with usage 6 gives 0x00010006.
        first_usage = size == 4 ? value : (g.usage_page << 16) | value;
        first_usage_set = true;
      }
    }
  }
  int *out[3] = {&caps->input_report_length, &caps->output_report_length, &caps->feature_report_length};
  for (int k = 0; k < 3; ++k) {
    for (const auto &[id, b] : bits[k]) {
      if (b == 0) continue;
      // Rounded up to whole bytes: 12 bits give 2 bytes, plus 1 for the id, so 3.
      int len = static_cast<int>((b + 7) / 8) + 1;  // report id byte (0 when ids are not used)
      if (len > *out[k]) *out[k] = len;
    }
  }
  return have_top;
}

}  // namespace usb
