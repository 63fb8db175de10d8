// USB DFU 1.1 boot loader and DFU runtime interface of the simulated device.
#include "sim/sim_dfu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/sim_dfu_image.h"

namespace sim {

namespace {

constexpr uint8_t kDetach = 0, kDnload = 1, kUpload = 2, kGetStatus = 3, kClrStatus = 4, kGetState = 5,
                  kAbort = 6;
constexpr uint8_t kClassOut = 0x21, kClassIn = 0xA1;

uint16_t u16(const Scenario &sc, const std::string &key, uint16_t fallback) {
  int64_t v = sc.get_int(key, fallback);
  return v < 0 || v > 0xFFFF ? fallback : static_cast<uint16_t>(v);
}

// Negative times give the fallback; 0 is accepted and means no delay.
uint64_t ms(const Scenario &sc, const std::string &key, uint64_t fallback) {
  int64_t v = sc.get_int(key, static_cast<int64_t>(fallback));
  return v < 0 ? fallback : static_cast<uint64_t>(v);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Built once, when the boot loader object is made, so an error recorded on the bus later shows up
// only in the text of the next boot loader.
std::string default_text(const Scenario &sc) {
  char line[256];
  std::string text;
  snprintf(line, sizeof line, "#USB_PID=%04X\n", u16(sc, "normal.product_id", 0x008D));
  text += line;
  text += "#PRODUCT_NAME=" + sc.get("normal.product", "Touch Device") + "\n";
  snprintf(line, sizeof line, "#VERSION=%04X\n", u16(sc, "normal.release", 0x0100));
  text += line;
  text += "#ERROR=" + sc.get("dfu.error", "") + "\n";
  return text;
}

// Leaves the bus after `leave_ms` and lets `next` appear `off_ms` later,
// made from the bus values of that moment.
void reenumerate_later(SimDevice &dev, uint64_t leave_ms, uint64_t off_ms, DeviceKind next) {
  std::shared_ptr<SimBus> bus = dev.bus();
  if (!bus) return;
  std::shared_ptr<SimDevice> self = dev.shared_from_this();
  bus->detach_after_ms(leave_ms, self);
  // The scenario is taken now, not when the device appears, so bus values such as normal.release
  // must be set before this call. With 10 and 500 ms the old device leaves at 10 ms and the next
  // one arrives at 510 ms.
  bus->attach_after_ms(leave_ms + off_ms, make_device(next, bus->scenario()));
}

}  // namespace

std::string dfu_unescape(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A lone backslash at the very end has nothing to escape and is kept.
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      continue;
    }
    char e = text[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        int hi = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        // Without two hex digits the escape is kept as text and the index stays put, so the
        // following characters are copied normally. With them, \x41 becomes 4 * 16 + 1 = 65, the
        // letter A.
        if (hi < 0 || lo < 0) {
          out += "\\x";
        } else {
          out += static_cast<char>(hi * 16 + lo);
          i += 2;
        }
        break;
      }
      default: out += '\\'; out += e;
    }
  }
  return out;
}

// ------------------------------------------------------------ boot loader

SimDfuBootLoader::SimDfuBootLoader(const Scenario &sc)
    : state_(static_cast<uint8_t>(sc.get_int("dfu.start_state", kDfuIdle))),
      status_(static_cast<uint8_t>(sc.get_int("dfu.start_status", kDfuOk))),
      status_length_(static_cast<int>(std::clamp<int64_t>(sc.get_int("dfu.status_length", 6), 0, 6))),
      manifest_ms_(ms(sc, "dfu.manifest_ms", 300)),
      detach_ms_(ms(sc, "dfu.detach_ms", 10)),
      reenumerate_ms_(ms(sc, "dfu.reenumerate_ms", 500)),
      stay_(sc.get_bool("dfu.stay", false)),
      refuse_detach_(sc.get_bool("dfu.bootloader_refuse_detach", false)),
      bridge_pid_(u16(sc, "bridge.product_id", 0x800E)),
      touch_pid_(u16(sc, "normal.product_id", 0x008D)),
      text_(sc.has("dfu.text") ? dfu_unescape(sc.get("dfu.text")) : default_text(sc)) {}

// Returns -1 so that a handler can fail with a single return. In dfuERROR, downloads, uploads,
// aborts and detaches all end here again until DFU_CLRSTATUS.
int SimDfuBootLoader::stall(uint8_t status) {
  state_ = kDfuError;
  status_ = status;
  return -1;
}

void SimDfuBootLoader::finish_manifest(SimDevice &dev) {
  // Keeps kind 0 when the image is shorter than its 32-byte header, so such an image ends in
  // errFIRMWARE without marking the flash as damaged.
  fwimage::Header h;
  fwimage::Check c = fwimage::check(image_.data(), image_.size(), bridge_pid_, touch_pid_, &h);
  std::shared_ptr<SimBus> bus = dev.bus();
  if (c == fwimage::Check::Ok) {
    state_ = kDfuIdle;
    status_ = kDfuOk;
    boot_kind_ = h.kind;
    // A bridge image runs from RAM, so only a touch image changes what the bus remembers about the
    // flash.
    if (bus && h.kind == fwimage::kKindTouch) {
      char release[16];
      snprintf(release, sizeof release, "0x%04X", h.release);
      bus->set_value("normal.release", release);
      bus->set_value("dfu.flash_damaged", "0");
      bus->set_value("dfu.error", "");
    }
    return;
  }
  state_ = kDfuError;
  boot_kind_ = 0;
  if (c == fwimage::Check::Foreign) {
    status_ = kDfuErrFile;
    if (bus) bus->set_value("dfu.error", "image not for this device");
  } else {
    status_ = kDfuErrFirmware;
    if (bus) {
      // A touch image is written to flash as it arrives: a damaged one leaves
      // no runnable touch firmware behind.
      if (h.kind == fwimage::kKindTouch) bus->set_value("dfu.flash_damaged", "1");
      bus->set_value("dfu.error", "image check failed");
    }
  }
}

void SimDfuBootLoader::detach(SimDevice &dev) {
  DeviceKind next = DeviceKind::Normal;
  std::shared_ptr<SimBus> bus = dev.bus();
  // The order matters: dfu.stay beats everything, and a freshly checked image beats the damaged
  // flag, so a bridge image still starts on a device whose flash is damaged.
  if (stay_) next = DeviceKind::BootLoader;
  else if (boot_kind_ == fwimage::kKindBridge) next = DeviceKind::Bridge;
  else if (boot_kind_ == fwimage::kKindTouch) next = DeviceKind::Normal;
  else if (bus && bus->value_int("dfu.flash_damaged", 0) != 0) next = DeviceKind::BootLoader;
  reenumerate_later(dev, detach_ms_, reenumerate_ms_, next);
}

int SimDfuBootLoader::on_control_in(SimDevice &dev, const usb::Setup &s, uint8_t *buffer, size_t capacity) {
  if (s.request_type != kClassIn || s.index != 0) return kUnhandled;
  switch (s.request) {
    case kGetStatus: {
      std::shared_ptr<SimBus> bus = dev.bus();
      uint64_t now = bus ? bus->clock()->now_ms() : 0;
      uint32_t poll = 0;
      // DFU_GETSTATUS drives the state machine: it ends the sync after a block, starts the
      // manifestation timer, and later runs the image check. The answer is built afterwards and so
      // carries the new state.
      if (state_ == kDfuDnloadSync) {
        state_ = kDfuDnloadIdle;
      } else if (state_ == kDfuManifestSync) {
        state_ = kDfuManifest;
        manifest_end_ms_ = now + manifest_ms_;
        // The poll time has three bytes in the answer, hence the cap; 300 ms is sent as 2C 01 00.
        poll = static_cast<uint32_t>(std::min<uint64_t>(manifest_ms_, 0xFFFFFF));
      } else if (state_ == kDfuManifest) {
        // If manifestation began at 1000 ms and takes 300, a request at 1100 is told to wait 200
        // ms. One at 1300 runs the check and reports its result in the same answer.
        if (now >= manifest_end_ms_) finish_manifest(dev);
        else poll = static_cast<uint32_t>(std::min<uint64_t>(manifest_end_ms_ - now, 0xFFFFFF));
      }
      uint8_t answer[6] = {status_,
                           static_cast<uint8_t>(poll),
                           static_cast<uint8_t>(poll >> 8),
                           static_cast<uint8_t>(poll >> 16),
                           state_,
                           0};
      size_t n = std::min<size_t>({static_cast<size_t>(status_length_), capacity, sizeof answer});
      memcpy(buffer, answer, n);
      return static_cast<int>(n);
    }
    case kGetState:
      if (capacity < 1) return -1;
      buffer[0] = state_;
      return 1;
    case kUpload: {
      if (state_ == kDfuIdle) {
        upload_pos_ = 0;
        next_block_ = 0;
      } else if (state_ != kDfuUploadIdle) {
        return stall();
      }
      // Blocks count up from 0, so a repeated or skipped block is stalled. Downloads share this
      // counter, and both directions reset it when they start from dfuIDLE.
      if (s.value != next_block_ || s.length == 0) return stall();
      size_t n = std::min<size_t>({capacity, static_cast<size_t>(s.length), text_.size() - upload_pos_});
      memcpy(buffer, text_.data() + upload_pos_, n);
      upload_pos_ += n;
      ++next_block_;
      // A short block ends the upload. A text of 100 bytes read in 64s gives 64 and then 36; one
      // of 128 bytes needs a third, empty block before the state returns to dfuIDLE.
      state_ = n < s.length ? kDfuIdle : kDfuUploadIdle;
      return static_cast<int>(n);
    }
    default:
      return kUnhandled;  // not a DFU request: another personality may take it
  }
}

int SimDfuBootLoader::on_control_out(SimDevice &dev, const usb::Setup &s, const uint8_t *data) {
  if (s.request_type != kClassOut || s.index != 0) return kUnhandled;
  switch (s.request) {
    case kDnload:
      if (s.length > 0) {
        // The first block drops the previous image and what it would have booted, so a download
        // given up halfway cannot start the older image at the next detach.
        if (state_ == kDfuIdle) {
          image_.clear();
          next_block_ = 0;
          boot_kind_ = 0;
        } else if (state_ != kDfuDnloadIdle && state_ != kDfuDnloadSync) {
          return stall();
        }
        if (s.value != next_block_) return stall();
        image_.insert(image_.end(), data, data + s.length);
        ++next_block_;
        state_ = kDfuDnloadSync;
        return s.length;
      }
      // The zero-length block ends the download.
      if (state_ != kDfuDnloadIdle && state_ != kDfuDnloadSync) return stall();
      // Nothing is checked yet: the next DFU_GETSTATUS starts the timer, and one after it has run
      // out does the check. A zero-length block straight from dfuIDLE is stalled above, so an
      // empty image never gets here.
      state_ = kDfuManifestSync;
      return 0;
    case kClrStatus:
      if (state_ != kDfuError) return stall();
      state_ = kDfuIdle;
      status_ = kDfuOk;
      return 0;
    case kAbort:
      // Manifestation under way and dfuERROR cannot be aborted; the error state is left through
      // DFU_CLRSTATUS.
      if (state_ != kDfuIdle && state_ != kDfuDnloadSync && state_ != kDfuDnloadIdle &&
          state_ != kDfuManifestSync && state_ != kDfuUploadIdle)
        return stall();
      state_ = kDfuIdle;
      return 0;
    case kDetach:
      // Restarts the boot loader, which then runs what it holds.
      if (state_ != kDfuIdle || refuse_detach_) return stall();
      detach(dev);
      return 0;
    default:
      return kUnhandled;
  }
}

// ---------------------------------------------------------------- runtime

SimDfuRuntime::SimDfuRuntime(const Scenario &sc, int interface)
    : interface_(interface),
      refuse_detach_(sc.get_bool("dfu.refuse_detach", false)),
      detach_ms_(ms(sc, "dfu.detach_ms", 10)),
      reenumerate_ms_(ms(sc, "dfu.reenumerate_ms", 500)) {}

int SimDfuRuntime::on_control_in(SimDevice &dev, const usb::Setup &s, uint8_t *buffer, size_t capacity) {
  if (s.request_type != kClassIn || s.index != interface_) return kUnhandled;
  // The runtime has just these two states, and its status is OK even after a refused detach.
  uint8_t state = detaching_ ? kAppDetach : kAppIdle;
  if (s.request == kGetStatus) {
    uint8_t answer[6] = {kDfuOk, 0, 0, 0, state, 0};
    size_t n = std::min<size_t>(capacity, sizeof answer);
    memcpy(buffer, answer, n);
    return static_cast<int>(n);
  }
  if (s.request == kGetState && capacity >= 1) {
    buffer[0] = state;
    return 1;
  }
  return kUnhandled;
}

int SimDfuRuntime::on_control_out(SimDevice &dev, const usb::Setup &s, const uint8_t *data) {
  if (s.request_type != kClassOut || s.index != interface_) return kUnhandled;
  if (s.request != kDetach) return kUnhandled;
  // Counted before the refusal, so the total includes requests that were stalled.
  ++detach_requests_;
  // A second DFU_DETACH while the first is pending is stalled; accepting it would schedule another
  // departure and another boot loader.
  if (refuse_detach_ || detaching_) return -1;
  detaching_ = true;
  reenumerate_later(dev, detach_ms_, reenumerate_ms_, DeviceKind::BootLoader);
  return 0;
}

namespace {

void add_dfu(SimDevice &dev, const Scenario &sc) {
  if (dev.kind() == DeviceKind::BootLoader) {
    dev.add_handler(std::make_shared<SimDfuBootLoader>(sc));
    return;
  }
  if (dev.kind() != DeviceKind::Normal) return;
  // The first DFU interface found gets the handler, which answers only requests addressed to that
  // interface number. Normal firmware without such an interface has no DFU runtime.
  for (const usb::Interface &i : dev.info().interfaces)
    if (i.cls == usb::kClassApplication && i.subclass == 0x01) {
      dev.add_handler(std::make_shared<SimDfuRuntime>(sc, i.number));
      return;
    }
}

}  // namespace

TOUCHSIM_PERSONALITY(dfu, add_dfu);

}  // namespace sim
