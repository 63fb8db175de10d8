// Emulated usbfs over the simulated bus (see usbfs_bed.h).
#include "usbfs_bed.h"

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/usb.h"
#include "base/qvlog.h"

namespace usbfs_bed {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kHubVendor = 0x1d6b;
constexpr uint16_t kHubProduct = 0x0002;
constexpr uint8_t kClassHub = 0x09;
// One bus, device numbers 2..127 handed out once each (a node that left is
// never reused, so a stale handle can never reach a newer device).
constexpr int kLastDevnum = 127;
// Largest URB buffer accepted (a bigger one is refused with EINVAL).
constexpr int kMaxUrbBuffer = 1 << 20;

// Writes low byte first, the order USB descriptors use for 16-bit fields: 0x0213 becomes 13 02.
void put16(Bytes &b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// HID report descriptor of a vendor collection with reports of the lengths
// the model gives (lengths include the report id byte; no report ids used).
Bytes hid_report_descriptor(const usb::Interface &i) {
  Bytes d;
  // A HID short item carries its data size in its prefix, so a value over 0xFF needs the two-byte
  // form: page 0x000D gives 05 0D, page 0xFF00 gives 06 00 FF.
  if (i.hid_usage_page > 0xFF) {
    d.push_back(0x06);
    put16(d, i.hid_usage_page);
  } else {
    d.insert(d.end(), {0x05, static_cast<uint8_t>(i.hid_usage_page)});
  }
  if (i.hid_usage > 0xFF) {
    d.push_back(0x0A);
    put16(d, i.hid_usage);
  } else {
    d.insert(d.end(), {0x09, static_cast<uint8_t>(i.hid_usage)});
  }
  // Opens the collection and sets the logical range 0 to 255 and 8-bit fields, which stay in force
  // for the reports below. The maximum takes the two-byte form because a single FF would read as
  // -1.
  d.insert(d.end(), {0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08});
  auto report = [&](int length, uint8_t usage, uint8_t main_item) {
    // A length of 0 or 1 leaves no data byte after the id byte, so no items are written for that
    // report.
    if (length < 2) return;
    int count = length - 1;
    // A feature length of 33 gives a count of 32, written 95 20; a length of 600 gives 599,
    // written 96 57 02.
    if (count <= 0xFF) {
      d.insert(d.end(), {0x95, static_cast<uint8_t>(count)});
    } else {
      d.push_back(0x96);
      put16(d, static_cast<uint16_t>(count));
    }
    d.insert(d.end(), {0x09, usage, main_item, 0x02});
  };
  report(i.input_report_length, 0x01, 0x81);
  report(i.output_report_length, 0x02, 0x91);
  report(i.feature_report_length, 0x03, 0xB1);
  d.push_back(0xC0);
  return d;
}

// Nine bytes in all: the seven fixed ones and the size of the report descriptor. The host asks for
// that many bytes later, so the size must be that of the descriptor really served.
Bytes hid_descriptor(uint16_t report_length) {
  Bytes d = {0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22};
  put16(d, report_length);
  return d;
}

// Built once per node by make_descriptors() and then used for both the sysfs and device files and
// the answers to GET_DESCRIPTOR, so the two views of a device agree.
struct Descriptors {
  Bytes device, config;
  std::map<int, Bytes> hid, report;  // by interface number
  Bytes product;                      // string descriptor, empty when none
};

Descriptors make_descriptors(const usb::DeviceInfo &info, bool hub) {
  Descriptors out;
  bool has_product = !info.product.empty();
  out.device = {18, 0x01, 0x00, 0x02, hub ? kClassHub : uint8_t{0}, 0x00, 0x00, 64};
  put16(out.device, info.vendor_id);
  put16(out.device, info.product_id);
  put16(out.device, info.release);
  // String indexes: no manufacturer, product at 2, no serial number; then one configuration.
  // Ioctl::standard() answers the product string at index 2, so the two places must change
  // together.
  out.device.insert(out.device.end(), {0x00, static_cast<uint8_t>(has_product ? 2 : 0), 0x00, 0x01});
  if (has_product) {
    // The model keeps the product as the host reads it: one byte per UTF-16
    // code unit of the descriptor (units above 0xFF already read as '?').
    size_t n = std::min<size_t>(info.product.size(), 126);
    // The length is a single byte. The limit of 126 units gives 2 + 252 = 254; one more unit would
    // make 256, which wraps to 0.
    out.product = {static_cast<uint8_t>(2 + 2 * n), 0x03};
    // The cast to an unsigned byte comes before the widening: with a signed char, 0xC3 would
    // otherwise turn into 0xFFC3 instead of 0x00C3.
    for (size_t i = 0; i < n; ++i) put16(out.product, static_cast<uint8_t>(info.product[i]));
  }

  // The interface part is built first because the configuration header in front of it holds the
  // total length.
  Bytes body;
  for (const usb::Interface &i : info.interfaces) {
    body.insert(body.end(), {9, 0x04, static_cast<uint8_t>(i.number), 0x00,
                             static_cast<uint8_t>(i.endpoints.size()), i.cls, i.subclass, i.protocol, 0x00});
    if (i.cls == usb::kClassHid) {
      // The report descriptor comes first, since the HID descriptor states its size. The HID
      // descriptor then goes between the interface and its endpoints, where host parsers look for
      // it.
      out.report[i.number] = hid_report_descriptor(i);
      out.hid[i.number] = hid_descriptor(static_cast<uint16_t>(out.report[i.number].size()));
      body.insert(body.end(), out.hid[i.number].begin(), out.hid[i.number].end());
    } else if (i.cls == usb::kClassApplication && i.subclass == 0x01) {
      // DFU functional descriptor: will detach, manifestation tolerant, can
      // upload (the boot loader's text), can download; detach time-out
      // 1000 ms, 4096-byte blocks (what the host sends), DFU 1.1.
      body.insert(body.end(), {9, 0x21, 0x0F, 0xE8, 0x03, 0x00, 0x10, 0x10, 0x01});
    }
    for (const usb::Endpoint &e : i.endpoints) {
      body.insert(body.end(), {7, 0x05, e.address, e.type});
      put16(body, e.max_packet);
      // The polling interval means something for interrupt endpoints here; the other types get 0.
      body.push_back(e.type == usb::kInterrupt ? 1 : 0);
    }
  }
  out.config = {9, 0x02};
  // The total counts the header itself: one interface with two bulk endpoints gives 9 + 9 + 7 + 7
  // = 32.
  put16(out.config, static_cast<uint16_t>(9 + body.size()));
  // The configuration value 1 must match the bConfigurationValue attribute in Bed::create() and
  // the GET_CONFIGURATION answer in Ioctl::standard().
  out.config.insert(out.config.end(), {static_cast<uint8_t>(info.interfaces.size()), 0x01, 0x00, 0x80, 50});
  out.config.insert(out.config.end(), body.begin(), body.end());
  return out;
}

// Text of the sysfs "speed" attribute, in Mbit/s. Full speed and values not listed both read as
// "12".
const char *speed_text(uint8_t speed) {
  switch (speed) {
    case usb::kSpeedLow: return "1.5";
    case usb::kSpeedHigh: return "480";
    case usb::kSpeedSuper: return "5000";
    default: return "12";
  }
}

// One emulated device node.
struct Node {
  std::shared_ptr<sim::SimDevice> dev;  // null: the root hub
  // Opens the simulated device when a client claims an interface or needs a temporary handle for a
  // control request.
  std::shared_ptr<usb::Backend> backend;
  usb::DeviceInfo info;
  Descriptors desc;
  std::string syspath, devnode;
  int devnum = 0;
  // Set by Bed::remove() under the bed's mutex but read by the ioctl code without it, hence
  // atomic. It is not reset: a device that comes back gets a new Node.
  std::atomic<bool> gone{false};
};

// One URB handed over by the client, with its buffer.
struct Urb {
  // An Urb is a plain pair of pointers, and copying it takes no new reference. Whichever queue or
  // local variable holds it last must pass it to Client::release() once.
  UMockdevIoctlData *urb = nullptr;     // owned reference
  UMockdevIoctlData *buffer = nullptr;  // owned reference, null for no data
  // The view is the testbed's copy of the client's struct; status and length written here reach
  // the client when a reap completes.
  usbdevfs_urb *view() const { return reinterpret_cast<usbdevfs_urb *>(urb->data); }
  uint8_t *data() const { return buffer ? buffer->data : nullptr; }
};

// State of one open file of a node (one libusb device handle). Touched only
// by the testbed's ioctl thread.
struct Client {
  // Shared, so the node outlives its removal from the bed's maps and a file still open keeps
  // getting "device gone" answers.
  std::shared_ptr<Node> node;
  // Open handles by interface number. Erasing an entry closes the handle and so frees the
  // interface for another client.
  std::map<int, std::unique_ptr<usb::Handle>> claimed;
  // An accepted URB sits in one of the two queues: pending holds IN URBs still waiting for data,
  // done holds finished ones in the order the client will reap them.
  std::deque<Urb> pending, done;

  // URBs that were never reaped are released here; the claimed handles close by themselves when
  // the map is destroyed.
  ~Client() {
    for (auto *list : {&pending, &done})
      for (Urb &u : *list) release(u);
  }
  static void release(Urb &u) {
    if (u.buffer) g_object_unref(u.buffer);
    if (u.urb) g_object_unref(u.urb);
    // Cleared so that a second release of the same object drops no reference twice.
    u = Urb{};
  }
};

// The one testbed of the process with its nodes. Devices come in through add() and leave through
// remove(), from a Session or a Watcher; the ioctl side looks nodes up with find(). The mutex
// guards the maps, the sessions and the numbering, and is not recursive, so a method holding it
// must not call another that locks.
class Bed {
 public:
  static Bed &get() {
    static Bed *bed = new Bed();  // lives as long as the process (libusb may use it at exit)
    return *bed;
  }
  bool ok() const { return tb_ != nullptr; }

  std::shared_ptr<Node> add(std::shared_ptr<sim::SimDevice> dev, std::shared_ptr<sim::SimBus> bus) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A device may be offered twice, by the Session's first scan and by its Watcher; the second
    // offer changes nothing.
    if (!tb_ || by_device_.count(dev.get())) return nullptr;
    QV_ASSERT(next_devnum_ <= kLastDevnum);
    auto node = std::make_shared<Node>();
    node->dev = dev;
    node->backend = bus->backend();
    node->info = dev->info();
    node->devnum = next_devnum_++;
    // create() fills in the device node path, so the maps come after it. It also announces the
    // device while the mutex is held: a client that reacts at once waits in find() until the node
    // is registered.
    create(*node, false);
    by_device_[dev.get()] = node;
    by_devnode_[node->devnode] = node;
    return node;
  }

  void remove(const sim::SimDevice *dev) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = by_device_.find(dev);
    // The Watcher reports detaches of buses without a session too, and a device may already have
    // been taken down; both end here.
    if (it == by_device_.end()) return;
    // Keeps the node alive past the two erases, since its paths are still needed below.
    std::shared_ptr<Node> node = it->second;
    by_device_.erase(it);
    by_devnode_.erase(node->devnode);
    // Set before the host hears of the removal, so a transfer tried after the uevent already
    // fails.
    node->gone = true;
    // The event goes out while the sysfs entry still exists, because it is sent for that entry.
    umockdev_testbed_uevent(tb_, node->syspath.c_str(), "remove");
    umockdev_testbed_remove_device(tb_, node->syspath.c_str());
  }

  std::shared_ptr<Node> find(const std::string &devnode) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = by_devnode_.find(devnode);
    return it == by_devnode_.end() ? nullptr : it->second;
  }
  std::string devnode_of(const sim::SimDevice *dev) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = by_device_.find(dev);
    return it == by_device_.end() ? std::string() : it->second->devnode;
  }

  // The raw pointer serves as a key. It stays valid because the Session owns a reference to the
  // bus until remove_session() has run.
  void add_session(sim::SimBus *bus) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.insert(bus);
  }
  void remove_session(sim::SimBus *bus) {
    // Devices are collected under the lock and removed after it: remove() takes the same mutex and
    // would also erase from the map being walked.
    std::vector<const sim::SimDevice *> devs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The session goes first, so a device attaching from now on is ignored by its Watcher.
      sessions_.erase(bus);
      // A node whose device has no bus any more cannot be matched to a session, so it is taken
      // down as well.
      for (auto &[d, node] : by_device_)
        if (node->dev->bus().get() == bus || !node->dev->bus()) devs.push_back(d);
    }
    for (auto *d : devs) remove(d);
  }
  bool has_session(sim::SimBus *bus) {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.count(bus) != 0;
  }

 private:
  Bed() {
    // The preload library must be in the process (umockdev-wrapper); the
    // testbed check looks at the redirected /sys, so it comes after the
    // testbed is made.
    const char *preload = getenv("LD_PRELOAD");
    // Leaves tb_ null, which makes ok() false and add() refuse, so a run without the wrapper can
    // skip its tests.
    if (!preload || !strstr(preload, "libumockdev-preload")) return;
    tb_ = umockdev_testbed_new();
    if (!umockdev_in_mock_environment()) {
      g_object_unref(tb_);
      tb_ = nullptr;
      return;
    }
    handler_ = umockdev_ioctl_base_new();
    // One handler serves all nodes and on_ioctl() tells them apart by path. Passing this is valid
    // for the whole process because the Bed is never deleted.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&Bed::on_ioctl), this);
    char *root = umockdev_testbed_get_root_dir(tb_);
    root_ = root;
    g_free(root);
    // The root hub: libusb looks for a populated /dev/bus/usb at start.
    hub_.info.vendor_id = kHubVendor;
    hub_.info.product_id = kHubProduct;
    hub_.info.release = 0x0601;
    hub_.info.speed = usb::kSpeedHigh;
    usb::Interface hub_intf;
    hub_intf.cls = kClassHub;
    hub_intf.endpoints = {usb::Endpoint{0x81, usb::kInterrupt, 4}};
    hub_.info.interfaces = {hub_intf};
    hub_.devnum = 1;
    // The hub stays out of the maps, so on_ioctl() compares its path separately. Devices start at
    // number 2 because it holds number 1.
    create(hub_, true);
    // The testbed goes when the process ends (after libusb's own clean-up,
    // which was set up later and so runs first).
    atexit([] {
      Bed &b = get();
      std::lock_guard<std::mutex> lock(b.mutex_);
      if (b.tb_) g_object_unref(b.tb_);
      b.tb_ = nullptr;
    });
  }

  // The path is the one the host sees; root_ puts it inside the testbed's directory.
  void write_file(const std::string &path, const Bytes &bytes) {
    std::ofstream f(root_ + path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void make_dirs(const std::string &path) {
    std::string full = root_;
    size_t pos = 0;
    while (pos != std::string::npos) {
      // Starts after the leading slash and makes each level in turn: "/sys/devices/usb1" gives
      // "/sys", "/sys/devices", then the whole path once no slash is left. A level that already
      // exists just makes mkdir fail, which is ignored.
      pos = path.find('/', pos + 1);
      full = root_ + path.substr(0, pos);
      mkdir(full.c_str(), 0755);
    }
  }

  // Builds the sysfs entry and device node of a node and announces it.
  void create(Node &node, bool hub) {
    char buf[64];
    node.desc = make_descriptors(node.info, hub);
    // Number 5 gives the node /dev/bus/usb/001/005, the name "1-4" and the minor number 4.
    snprintf(buf, sizeof buf, "/dev/bus/usb/001/%03d", node.devnum);
    node.devnode = buf;
    std::string name = hub ? "usb1" : "1-" + std::to_string(node.devnum - 1);
    node.syspath = hub ? "/sys/devices/usb1" : "/sys/devices/usb1/" + name;
    // The device descriptor followed by the configuration, the layout of the kernel's
    // "descriptors" file and of a read from the device node.
    Bytes all = node.desc.device;
    all.insert(all.end(), node.desc.config.begin(), node.desc.config.end());
    // Written before the device is added: libusb reads them as soon as the
    // "add" uevent arrives.
    make_dirs(node.syspath);
    write_file(node.syspath + "/descriptors", all);
    make_dirs(node.devnode.substr(0, node.devnode.rfind('/')));
    write_file(node.devnode, all);
    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(tb_, node.devnode.c_str(), handler_, &error)) {
      QV_ERROR("cannot emulate %s: %s\n", node.devnode.c_str(), error ? error->message : "?");
      g_clear_error(&error);
    }

    // The sysfs ids are four hex digits without a prefix: 0x8D becomes "008d".
    auto hex4 = [](unsigned v) {
      char b[8];
      snprintf(b, sizeof b, "%04x", v);
      return std::string(b);
    };
    // Names and values alternate, as the testbed call expects, so an entry must be added as a
    // pair.
    std::vector<std::string> attrs = {
        "busnum", "1",
        "devnum", std::to_string(node.devnum),
        "speed", speed_text(node.info.speed),
        "bConfigurationValue", "1",
        "bNumInterfaces", std::to_string(node.info.interfaces.size()),
        "idVendor", hex4(node.info.vendor_id),
        "idProduct", hex4(node.info.product_id),
        "bcdDevice", hex4(node.info.release),
        "dev", "189:" + std::to_string(node.devnum - 1)};
    // Unlike the attributes, the uevent's PRODUCT is not padded: 0x2468, 0x008D and 0x0213 give
    // "2468/8d/213".
    char product[32];
    snprintf(product, sizeof product, "%x/%x/%x", node.info.vendor_id, node.info.product_id, node.info.release);
    // buf can be reused, since the device path was copied into node.devnode above.
    snprintf(buf, sizeof buf, "%03d", node.devnum);
    std::vector<std::string> props = {
        "DEVNAME", node.devnode, "DEVTYPE", "usb_device", "BUSNUM", "001", "DEVNUM", buf,
        "PRODUCT", product, "MAJOR", "189", "MINOR", std::to_string(node.devnum - 1)};
    // The pointer lists end in null and point into attrs and props, so those vectors must not
    // change until the call below has returned.
    std::vector<char *> a, p;
    for (auto &s : attrs) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto &s : props) p.push_back(s.data());
    p.push_back(nullptr);
    // This call sends the "add" uevent, so the files and the ioctl handler must be in place by
    // now. Devices hang below the hub, which itself has no parent.
    char *syspath = umockdev_testbed_add_devicev(tb_, "usb", name.c_str(), hub ? nullptr : "/sys/devices/usb1",
                                                 a.data(), p.data());
    // The testbed's own path wins, because remove() later names the device by it.
    if (syspath) node.syspath = syspath;
    g_free(syspath);
  }

  static gboolean on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self);

  std::mutex mutex_;
  UMockdevTestbed *tb_ = nullptr;
  UMockdevIoctlBase *handler_ = nullptr;
  std::string root_;
  Node hub_;
  int next_devnum_ = 2;
  // The node holds a reference to its device, so a key cannot dangle while its entry exists.
  std::map<const sim::SimDevice *, std::shared_ptr<Node>> by_device_;
  std::map<std::string, std::shared_ptr<Node>> by_devnode_;
  std::set<sim::SimBus *> sessions_;

};

// ------------------------------------------------------------ the ioctls

class Ioctl {
 public:
  // Serves a single ioctl. Each path through run() must end in exactly one done(), since that is
  // what lets the client's call return.
  Ioctl(UMockdevIoctlClient *client, Client &c) : client_(client), c_(c), node_(*c.node) {}

  void run(unsigned long request) {
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        // Reaping after a disconnect is announced because advance() and reap() hand back
        // outstanding URBs once the device has left, before they report ENODEV.
        uint32_t caps = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_CONTINUATION |
                        USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        return put_arg(&caps, sizeof caps);
      }
      case USBDEVFS_CONNECTINFO: {
        usbdevfs_connectinfo ci{static_cast<unsigned>(node_.devnum),
                                static_cast<unsigned char>(node_.info.speed == usb::kSpeedLow)};
        return put_arg(&ci, sizeof ci);
      }
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_RELEASEINTERFACE:
      case USBDEVFS_DISCONNECT_CLAIM: {
        // The struct of USBDEVFS_DISCONNECT_CLAIM begins with the interface number, so reading one
        // unsigned int fits all three requests.
        unsigned int n = 0;
        if (!get_arg(&n, sizeof n)) return done(-1, EFAULT);
        if (request == USBDEVFS_RELEASEINTERFACE) {
          // Erasing closes the handle; a count of 0 means this client had not claimed the
          // interface.
          if (!c_.claimed.erase(static_cast<int>(n))) return done(-1, EINVAL);
          return done(0, 0);
        }
        return claim(static_cast<int>(n));
      }
      case USBDEVFS_GETDRIVER:
      case USBDEVFS_IOCTL:  // connect / disconnect a kernel driver: none bound
        return done(-1, ENODATA);
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_SETCONFIGURATION:
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESETEP:
      case USBDEVFS_RESET:
        return node_.gone ? done(-1, ENODEV) : done(0, 0);
      case USBDEVFS_SUBMITURB: return submit();
      case USBDEVFS_DISCARDURB: return discard();
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY: return reap();
      default: return done(-1, ENOTTY);
    }
  }

 private:
  void done(long result, int err) { umockdev_ioctl_client_complete(client_, result, err); }

  UMockdevIoctlData *arg() { return umockdev_ioctl_client_get_arg(client_); }

  bool get_arg(void *out, size_t size) {
    // The ioctl argument is a pointer in the client's memory; resolving it fetches the bytes
    // behind it, and null means they could not be read.
    UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg(), 0, size, nullptr);
    if (!d) return false;
    bool ok = static_cast<size_t>(d->data_len) >= size;
    if (ok) memcpy(out, d->data, size);
    g_object_unref(d);
    return ok;
  }
  void put_arg(const void *in, size_t size) {
    UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg(), 0, size, nullptr);
    if (!d || static_cast<size_t>(d->data_len) < size) {
      if (d) g_object_unref(d);
      return done(-1, EFAULT);
    }
    // The copy is filled before done(), because completing the ioctl is what writes it back to the
    // client.
    memcpy(d->data, in, size);
    g_object_unref(d);
    done(0, 0);
  }

  void claim(int n) {
    if (node_.gone) return done(-1, ENODEV);
    if (!node_.info.find_interface(n)) return done(-1, ENOENT);
    // Claiming again through the same open file succeeds and keeps the existing handle.
    if (c_.claimed.count(n)) return done(0, 0);
    // The root hub has no simulated device behind it that could be opened.
    if (!node_.dev) return done(-1, EBUSY);
    // The backend decides whether the interface is free; one held through another open file gives
    // no handle and so EBUSY.
    std::unique_ptr<usb::Handle> h = node_.backend->open(node_.dev->info(), n);
    if (!h) return done(-1, EBUSY);
    c_.claimed[n] = std::move(h);
    done(0, 0);
  }

  void submit() {
    UMockdevIoctlData *ud = umockdev_ioctl_data_resolve(arg(), 0, sizeof(usbdevfs_urb), nullptr);
    if (!ud) return done(-1, EFAULT);
    // From here on the URB is owned: every exit either releases it or puts it in a queue.
    Urb urb{ud, nullptr};
    usbdevfs_urb *u = urb.view();
    // Checked before the conversion to size_t, where a negative length would become a huge one.
    if (u->buffer_length < 0 || u->buffer_length > kMaxUrbBuffer) {
      Client::release(urb);
      return done(-1, EINVAL);
    }
    if (u->buffer_length > 0) {
      // Follows the buffer pointer inside the client's struct, so data written to this copy goes
      // back to the client's buffer. A length of 0 leaves the buffer null.
      urb.buffer = umockdev_ioctl_data_resolve(ud, offsetof(usbdevfs_urb, buffer),
                                               static_cast<size_t>(u->buffer_length), nullptr);
      if (!urb.buffer) {
        Client::release(urb);
        return done(-1, EFAULT);
      }
    }
    if (node_.gone) {
      Client::release(urb);
      return done(-1, ENODEV);
    }
    bool in = (u->endpoint & 0x80) != 0;
    switch (u->type) {
      case USBDEVFS_URB_TYPE_CONTROL:
        // A control buffer starts with the 8-byte setup packet; a shorter one leaves the switch
        // and is refused with EINVAL.
        if (u->buffer_length < 8) break;
        // Carried out at once. The ioctl still returns 0 even if the request fails, since the
        // failure is in the URB's status and shows when it is reaped.
        control(urb);
        c_.done.push_back(urb);
        return done(0, 0);
      case USBDEVFS_URB_TYPE_BULK:
      case USBDEVFS_URB_TYPE_INTERRUPT:
        if (!endpoint_handle(u->endpoint)) break;
        if (in) {
          // An IN URB waits here until a reap finds data for it, the client discards it, or the
          // device leaves.
          c_.pending.push_back(urb);
        } else {
          bulk_out(urb);
          c_.done.push_back(urb);
        }
        return done(0, 0);
      default: break;
    }
    Client::release(urb);
    done(-1, EINVAL);
  }

  void discard() {
    // The argument is the URB's address itself, not a pointer to data, so it is compared with the
    // address each pending URB came from.
    unsigned long addr = 0;
    UMockdevIoctlData *a = arg();
    if (a->data_len >= static_cast<int>(sizeof addr)) memcpy(&addr, a->data, sizeof addr);
    for (auto it = c_.pending.begin(); it != c_.pending.end(); ++it) {
      if (it->urb->client_addr != addr) continue;
      Urb urb = *it;
      c_.pending.erase(it);
      // A discarded URB is not dropped: it moves to the done queue with -ENOENT, and the client
      // must still reap it.
      finish(urb, -ENOENT, 0);
      return done(0, 0);
    }
    // An URB that has already finished is no longer pending, so it lands here and stays in the
    // done queue for a reap.
    done(-1, EINVAL);
  }

  void reap() {
    // Pending reads make progress here and nowhere else, so data queued by the device is delivered
    // at the client's next reap.
    advance();
    // ENODEV comes after the last URB has been handed back, because advance() has already moved
    // all pending ones to done when the device is gone.
    if (c_.done.empty()) return done(-1, node_.gone ? ENODEV : EAGAIN);
    Urb urb = c_.done.front();
    c_.done.pop_front();
    UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg(), 0, sizeof(void *), nullptr);
    if (!d) {
      Client::release(urb);
      return done(-1, EFAULT);
    }
    // Gives the client the address of its own URB and ties the updated struct and data to the
    // reply.
    umockdev_ioctl_data_set_ptr(d, 0, urb.urb);
    g_object_unref(d);
    Client::release(urb);  // the reply holds its own references until it is written back
    done(0, 0);
  }

  // Takes over the caller's reference by queueing the URB, so the caller must not release it
  // afterwards. The status is 0 or a negative errno, as in usbfs.
  void finish(Urb &urb, int status, int actual) {
    urb.view()->status = status;
    urb.view()->actual_length = actual;
    c_.done.push_back(urb);
  }

  // Completes the IN URBs the device has data for (all of them, with
  // -ESHUTDOWN, once it has left).
  void advance() {
    // URBs without data are collected here in their old order, so reads of one endpoint are filled
    // in the order they were submitted.
    std::deque<Urb> still;
    while (!c_.pending.empty()) {
      Urb urb = c_.pending.front();
      c_.pending.pop_front();
      usbdevfs_urb *u = urb.view();
      if (node_.gone) {
        finish(urb, -ESHUTDOWN, 0);
        continue;
      }
      usb::Handle *h = endpoint_handle(u->endpoint);
      // An interrupt URB stays pending until it is discarded or the device leaves. The handle is
      // tested before node_.dev is used: the hub has a null dev, but it can never be claimed and
      // so never has a handle.
      if (!h || u->type != USBDEVFS_URB_TYPE_BULK || node_.dev->queued_in(u->endpoint) == 0) {
        still.push_back(urb);
        continue;
      }
      int n = h->bulk_read(u->endpoint, urb.data(), static_cast<size_t>(u->buffer_length), 0);
      if (n > 0) finish(urb, 0, n);
      else if (n < 0) finish(urb, node_.gone ? -ESHUTDOWN : -EPIPE, 0);
      else still.push_back(urb);
    }
    c_.pending = std::move(still);
  }

  void bulk_out(Urb &urb) {
    usbdevfs_urb *u = urb.view();
    usb::Handle *h = endpoint_handle(u->endpoint);
    // The handle needs no check, as submit() has already looked up the same endpoint.
    int n = h->bulk_write(u->endpoint, urb.data(), static_cast<size_t>(u->buffer_length), 0);
    u->status = n >= 0 ? 0 : (node_.gone ? -ESHUTDOWN : -EPIPE);
    u->actual_length = n >= 0 ? n : 0;
  }

  // The claimed interface that owns an endpoint.
  usb::Handle *endpoint_handle(uint8_t endpoint) {
    // Addresses include the direction bit, so 0x81 and 0x01 are separate endpoints. An endpoint of
    // an unclaimed interface gives null, just like an unknown one.
    for (const usb::Interface &i : node_.info.interfaces)
      for (const usb::Endpoint &e : i.endpoints)
        if (e.address == endpoint) {
          auto it = c_.claimed.find(i.number);
          return it == c_.claimed.end() ? nullptr : it->second.get();
        }
    return nullptr;
  }

  // A control URB: setup packet, then the data stage.
  void control(Urb &urb) {
    usbdevfs_urb *u = urb.view();
    uint8_t *buf = urb.data();
    usb::Setup s;
    s.request_type = buf[0];
    s.request = buf[1];
    // Setup fields are little-endian: E8 03 reads as 0x03E8, or 1000.
    s.value = static_cast<uint16_t>(buf[2] | buf[3] << 8);
    s.index = static_cast<uint16_t>(buf[4] | buf[5] << 8);
    s.length = static_cast<uint16_t>(buf[6] | buf[7] << 8);
    size_t room = static_cast<size_t>(u->buffer_length - 8);
    // Keeps the data stage inside the client's buffer: a 12-byte buffer leaves room for 4, so a
    // requested length of 64 becomes 4.
    if (s.length > room) s.length = static_cast<uint16_t>(room);
    // Bits 5 and 6 hold the request type: 0x80 gives 0 (standard), 0xA1 gives 1 (class), 0xC1
    // gives 2 (vendor).
    int n = ((s.request_type >> 5) & 3) == 0 ? standard(s, buf + 8) : class_request(s, buf + 8);
    if (n > s.length) n = s.length;
    u->status = n >= 0 ? 0 : (node_.gone ? -ESHUTDOWN : -EPIPE);
    // Counts the data stage alone, without the 8 setup bytes.
    u->actual_length = n >= 0 ? n : 0;
  }

  // Sends at most what was asked for, so a host can read the 9-byte configuration header first and
  // the whole afterwards. An empty source gives -1, which becomes a stall.
  static int copy_out(const Bytes &src, uint8_t *dst, uint16_t length) {
    if (src.empty()) return -1;
    size_t n = std::min<size_t>(src.size(), length);
    memcpy(dst, src.data(), n);
    return static_cast<int>(n);
  }

  // Answered from the stored descriptors without reaching the simulated device, so it works for
  // the hub and without a claimed interface. Writes in the list below are accepted and change
  // nothing.
  int standard(const usb::Setup &s, uint8_t *data) {
    const Descriptors &d = node_.desc;
    bool in = (s.request_type & 0x80) != 0;
    switch (s.request) {
      case 0x06: {  // GET_DESCRIPTOR
        if (!in) return -1;
        uint8_t type = static_cast<uint8_t>(s.value >> 8), index = static_cast<uint8_t>(s.value & 0xFF);
        int intf = s.index & 0xFF;
        switch (type) {
          case 0x01: return copy_out(d.device, data, s.length);
          case 0x02: return index == 0 ? copy_out(d.config, data, s.length) : -1;
          case 0x03:
            if (d.product.empty()) return -1;
            // Index 0 is the list of languages, here just 0x0409 (US English), which a host reads
            // before asking for a string.
            if (index == 0) return copy_out({4, 0x03, 0x09, 0x04}, data, s.length);
            return index == 2 ? copy_out(d.product, data, s.length) : -1;
          case 0x21: return d.hid.count(intf) ? copy_out(d.hid.at(intf), data, s.length) : -1;
          case 0x22: return d.report.count(intf) ? copy_out(d.report.at(intf), data, s.length) : -1;
          default: return -1;
        }
      }
      case 0x00: return in ? copy_out({0, 0}, data, s.length) : -1;  // GET_STATUS
      case 0x08: return in ? copy_out({1}, data, s.length) : -1;     // GET_CONFIGURATION
      case 0x0A: return in ? copy_out({0}, data, s.length) : -1;     // GET_INTERFACE
      case 0x01: case 0x03: case 0x09: case 0x0B:  // CLEAR/SET_FEATURE, SET_CONFIGURATION/INTERFACE
        return in ? -1 : 0;
      default: return -1;
    }
  }

  // Class and vendor requests go to the simulated device.
  int class_request(const usb::Setup &s, uint8_t *data) {
    if (!node_.dev || node_.gone) return -1;
    bool in = (s.request_type & 0x80) != 0;
    // The low five bits name the recipient; 1 is an interface, whose number is then in the low
    // byte of the index. Other recipients give -1.
    int intf = (s.request_type & 0x1F) == 1 ? (s.index & 0xFF) : -1;
    std::unique_ptr<usb::Handle> temporary;
    usb::Handle *h = control_handle(intf, &temporary);
    if (!h) return -1;
    const usb::Interface *i = intf >= 0 ? node_.info.find_interface(intf) : nullptr;
    // A feature report needs a HID interface, a class request, report type 3 in the high byte of
    // the value, and GET_REPORT (1) inwards or SET_REPORT (9) outwards.
    bool feature = i && i->cls == usb::kClassHid && ((s.request_type >> 5) & 3) == 1 && (s.value >> 8) == 3 &&
                   ((in && s.request == 0x01) || (!in && s.request == 0x09));
    if (feature) {
      // GET_REPORT / SET_REPORT of a feature report: without a report id the
      // id byte (0) is not on the wire.
      uint8_t id = static_cast<uint8_t>(s.value & 0xFF);
      // The handle's report always starts with the id byte. With id 0, 32 bytes on the wire make a
      // 33-byte report with the data at offset 1; with id 5 the wire data already begins with the
      // id and is copied from offset 0.
      size_t skip = id ? 0 : 1;
      // With a report id the vector would have size 0, and the write of report[0] below would be
      // out of bounds.
      if (s.length == 0) return -1;
      Bytes report(s.length + skip);
      report[0] = id;
      if (!in) memcpy(report.data() + skip, data, s.length);
      int n = in ? h->hid_get_feature(report.data(), report.size(), 0)
                 : h->hid_set_feature(report.data(), report.size(), 0);
      if (n < 0) return -1;
      if (in) memcpy(data, report.data() + skip, s.length);
      return s.length;
    }
    return in ? h->control_in(s, data, s.length, 0) : h->control_out(s, data, 0);
  }

  // Prefers a handle this client already holds. Without one it opens a temporary handle, which the
  // caller owns and which closes when class_request() returns.
  usb::Handle *control_handle(int intf, std::unique_ptr<usb::Handle> *temporary) {
    if (intf >= 0) {
      auto it = c_.claimed.find(intf);
      if (it != c_.claimed.end()) return it->second.get();
    } else if (!c_.claimed.empty()) {
      return c_.claimed.begin()->second.get();
    }
    // A request not aimed at an interface borrows the first one, or number 0 if the device lists
    // none.
    int number = intf >= 0 ? intf : (node_.info.interfaces.empty() ? 0 : node_.info.interfaces[0].number);
    *temporary = node_.backend->open(node_.dev->info(), number);
    return temporary->get();
  }

  UMockdevIoctlClient *client_;
  Client &c_;
  Node &node_;
};

gboolean Bed::on_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self) {
  Bed *bed = static_cast<Bed *>(self);
  // The state of an open file is made at its first ioctl and kept on the testbed's client object.
  auto *c = static_cast<Client *>(g_object_get_data(G_OBJECT(client), "usbfs-bed"));
  if (!c) {
    std::string devnode = umockdev_ioctl_client_get_devnode(client);
    // The hub is a member of the Bed, so it gets a shared_ptr without an owner, which never
    // deletes it.
    std::shared_ptr<Node> node = devnode == bed->hub_.devnode
                                     ? std::shared_ptr<Node>(std::shared_ptr<Node>(), &bed->hub_)
                                     : bed->find(devnode);
    // The device left before this file's first ioctl. A file that already has its Client keeps its
    // node and does not come here.
    if (!node) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return TRUE;
    }
    c = new Client;
    c->node = node;
    // Deletes the Client together with the testbed's client object, which releases its URBs and
    // closes its claimed interfaces.
    g_object_set_data_full(G_OBJECT(client), "usbfs-bed", c, [](gpointer p) { delete static_cast<Client *>(p); });
  }
  Ioctl(client, *c).run(umockdev_ioctl_client_get_request(client));
  // TRUE tells the library that the ioctl was handled, so no default handler answers it a second
  // time.
  return TRUE;
}

// Follows the devices of the buses that have a session.
class Watcher : public sim::DeviceHandler {
 public:
  void on_attach(sim::SimDevice &dev) override {
    std::shared_ptr<sim::SimBus> bus = dev.bus();
    Bed &bed = Bed::get();
    // Devices already on a bus before its Session exists are skipped here and picked up by the
    // Session's constructor.
    if (!bus || !bed.has_session(bus.get())) return;
    bed.add(dev.shared_from_this(), bus);
  }
  void on_detach(sim::SimDevice &dev) override { Bed::get().remove(&dev); }
};

void add_watcher(sim::SimDevice &dev, const sim::Scenario &) { Session::watch(dev); }

}  // namespace

TOUCHSIM_PERSONALITY(usbfs_bed, add_watcher);

// The first call builds the testbed and its hub, so it must come before libusb starts and scans
// /dev/bus/usb.
bool ready() { return Bed::get().ok(); }

Session::Session(std::shared_ptr<sim::SimBus> bus) : bus_(std::move(bus)) {
  Bed &bed = Bed::get();
  if (!bed.ok()) return;
  // Registered before the scan, so a device attached meanwhile is added by its Watcher; add()
  // ignores one that both of them find.
  bed.add_session(bus_.get());
  for (const auto &dev : bus_->devices())
    bed.add(dev, bus_);
}

// Runs while bus_ still holds the bus, so the pointer used as the key is valid.
Session::~Session() { Bed::get().remove_session(bus_.get()); }

void Session::watch(sim::SimDevice &dev) {
  // A device gets one Watcher however often it is passed in.
  if (!dev.handler<Watcher>()) dev.add_handler(std::make_shared<Watcher>());
}

// Empty when the device has no node, either because it was never added or because it has left.
std::string Session::devnode(const sim::SimDevice &dev) const { return Bed::get().devnode_of(&dev); }

}  // namespace usbfs_bed
