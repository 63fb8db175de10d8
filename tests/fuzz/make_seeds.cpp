// Writes the seed inputs of every fuzz corpus with the project's own writers
// and frame builders: geometry texts and blocks, recordings, Huffman records,
// raw frames of every version for the harness's two geometries, meta and pen
// packets, transport frames, descriptors and messages, pds and soft-key
// blocks, setup texts, USB descriptors and display replies.
//
// Usage: fuzz_make_seeds <corpus folder>   (tests/fuzz/make_corpus.sh)
// Seeds are named seed-*; inputs that once crashed a harness are kept beside
// them under their own names and are not touched here.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/usb.h"
#include "sim/frame_builder.h"
#include "sim/frame_builder_meta.h"
#include "sim/qvprotocol_encoder.h"
#include "touchctl/qvdata.h"
#include "touchctl/qvdata_pds_parameters.h"
#include "touchctl/qvdata_scan_ic.h"
#include "touchctl/qvdata_scan_ic_compression.h"
#include "touchctl/qvipc.h"
#include "touchctl/qvtypes_geometry_models.h"
#include "touchctl/qvtypes_sampling_scheme.h"
#include "touchctl/qvtypes_scan_ic_scheme.h"
#include "touchctl/qvtypes_scan_ic_scheme_v5.h"
#include "touchctl/qvtypes_soft_keys.h"
#include "usb/dfu.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

fs::path g_root;

void seed(const std::string &harness, const std::string &name, const Bytes &bytes) {
  fs::path dir = g_root / harness;
  fs::create_directories(dir);
  std::ofstream out(dir / ("seed-" + name), std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void seed(const std::string &harness, const std::string &name, const std::string &text) {
  seed(harness, name, Bytes(text.begin(), text.end()));
}

Bytes read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A 16-bit length and the bytes, as the harnesses' Input::chunk reads them.
void chunk(Bytes &out, const Bytes &b) {
  out.push_back(static_cast<uint8_t>(b.size()));
  out.push_back(static_cast<uint8_t>(b.size() >> 8));
  out.insert(out.end(), b.begin(), b.end());
}

struct Geometry {
  std::string name;
  qvtypes_geometry_t *g = nullptr;
};

// The built-in default geometry's description, then the test fixtures by name.
std::vector<fs::path> geometry_files() {
  std::vector<fs::path> files = {fs::path(TOUCH_SOURCE_DIR) / "etc/geometry_descriptions/default.geometry"};
  for (const auto &e : fs::directory_iterator(fs::path(TOUCH_SOURCE_DIR) / "tests/data/geometry")) files.push_back(e.path());
  std::sort(files.begin() + 1, files.end());
  return files;
}

std::vector<Geometry> geometries() {
  std::vector<Geometry> out;
  for (const fs::path &p : geometry_files()) {
    const int fd = open(p.c_str(), O_RDONLY);
    qvtypes_geometry_t *g = fd >= 0 ? qvtypes_geometry_load_textual(fd) : nullptr;
    if (fd >= 0) close(fd);
    if (g) out.push_back({p.stem().string(), g});
  }
  return out;
}

Bytes save_geometry(const qvtypes_geometry_t *g) {
  return fuzz::saved(g, qvtypes_geometry_save_size, qvtypes_geometry_save_memory);
}

void geometry_seeds(const std::vector<Geometry> &gs) {
  for (const fs::path &p : geometry_files()) seed("geometry_text", p.stem().string(), read_file(p));
  for (const Geometry &g : gs) seed("geometry_block", g.name, save_geometry(g.g));
}

// Frames of a builder: progressive and both interlaced halves, with gain phases.
std::vector<Bytes> builder_frames(sim::FrameBuilder &b, int n) {
  std::array<uint8_t, 24> phases{};
  phases[0] = 5;
  phases[1] = 255;
  b.set_gain_phase_bytes(phases);
  std::vector<Bytes> out;
  for (int i = 0; i < n; i++)
    out.push_back(i % 3 == 0 ? b.next() : b.next(sim::FrameForm::Interlaced, i % 3 - 1));
  return out;
}

// Legacy (version 4) and version 5 frames of a geometry.
std::vector<Bytes> frames_of(const qvtypes_geometry_t *g, int version, int n) {
  if (version < 5) {
    qvtypes_raw_sampling_scheme_t *raw = nullptr;
    qvtypes_scan_ic_scheme_t *s = qvtypes_raw_sampling_scheme_to_scan_ic_scheme(g, &raw);
    std::vector<Bytes> out;
    if (s) {
      auto b = sim::make_legacy_frame_builder(g, s, version);
      out = builder_frames(*b, n);
      qvtypes_scan_ic_scheme_destroy(s);
    }
    if (raw) qvtypes_raw_sampling_scheme_free(raw);
    return out;
  }
  qvtypes_scan_ic_scheme_v5_t *s = version == 5 ? qvtypes_scan_ic_scheme_v5_create_from_geometry(g)
                                                : qvtypes_scan_ic_scheme_v6_create_from_geometry(g);
  if (!s) return {};
  auto b = sim::make_v5_frame_builder(g, s);
  std::vector<Bytes> out = builder_frames(*b, n);
  qvtypes_scan_ic_scheme_v5_destroy(s);
  return out;
}

Bytes recording(const qvtypes_geometry_t *g, const std::vector<Bytes> &frames, int compress, uint32_t version,
                qvdata_pds_parameters_t *pds) {
  const std::string path = (fs::temp_directory_path() / ("fuzz-seed-" + std::to_string(getpid()) + ".qvd")).string();
  qvdata_writer_t *w = qvdata_create_writer(path.c_str(), QVIPC_TYPE_FILE);
  qvdata_scan_ic_sequence_header_t *h = qvdata_scan_ic_create_sequence_header(
      "seed", "lib", "fuzz_make_seeds", 1700000000, 1, 2, 3.0f, version, 0, false, qvtypes_geometry_clone(g), 5, 0, 0,
      pds);
  qvdata_write_sequence_header(w, h);
  for (const Bytes &f : frames) {
    qvframe_scan_ic_t *raw = qvframe_scan_ic_create(static_cast<uint32_t>(f.size()));
    memcpy(raw->bytes, f.data(), f.size());
    qvdata_scan_ic_frame_t *df = qvdata_scan_ic_create_frame(raw);
    qvdata_scan_ic_write_frame(w, df, compress);
    qvdata_destroy_frame(df);
    qvframe_scan_ic_destroy(raw);
  }
  qvdata_destroy_sequence_header(h);
  qvdata_destroy_writer(w);
  Bytes out = read_file(path);
  fs::remove(path);
  return out;
}

qvtypes_soft_keys_t two_keys() {
  qvtypes_soft_keys_t k{};
  k.nbr_keys = 2;
  k.keys[0] = {1, 2, 3, 4, {256, 512}, {-256, 1024}};
  k.keys[1] = {-7, 65535, 255, 0, {0, 1}, {2, 3}};
  return k;
}

qvdata_pds_parameters_t *pds_record(int variant) {
  qvdata_pds_parameters_t *p = qvdata_pds_parameters_create();
  qvdata_pds_parameters_set_param_4(p, static_cast<uint8_t>(variant));
  qvdata_pds_parameters_set_param_1(p, {variant * 256, -512});
  if (variant & 1) {
    qvtypes_soft_keys_t k = two_keys();
    qvdata_pds_parameters_set_soft_keys(p, &k);
  }
  if (variant & 2) qvdata_pds_parameters_set_param_3(p, {1, 2}, {3, 4});
  if (variant & 4) qvdata_pds_parameters_set_param_28(p, 1);
  return p;
}

Bytes save_pds(const qvdata_pds_parameters_t *p) {
  return fuzz::saved(p, qvdata_pds_parameters_save_size, qvdata_pds_parameters_save);
}

void stream_and_record_seeds(const std::vector<Geometry> &gs) {
  for (size_t i = 0; i < gs.size() && i < 3; i++) {
    const Geometry &g = gs[i];
    for (int version : {4, 5, 6}) {
      std::vector<Bytes> frames = frames_of(g.g, version, 6);
      if (frames.empty()) continue;
      for (int compress : {0, 1}) {
        qvdata_pds_parameters_t *pds = compress ? pds_record(7) : nullptr;
        seed("stream", g.name + "-v" + std::to_string(version) + (compress ? "-huffman" : "-stored"),
             recording(g.g, frames, compress, static_cast<uint32_t>(version), pds));
      }
      // The same frames as Huffman records, as the stream holds them.
      qvdata_scan_ic_compressor_t *c = qvdata_scan_ic_compressor_create();
      Bytes records;
      for (const Bytes &f : frames) {
        const uint8_t *rec = nullptr;
        const uint32_t len = qvdata_scan_ic_compressor_encode(c, f.data(), 1, &rec);
        records.insert(records.end(), rec, rec + len);
      }
      qvdata_scan_ic_compressor_destroy(c);
      seed("huffman", g.name + "-v" + std::to_string(version), records);
    }
  }
  // Pen and meta packets between frames of a recording.
  sim::PacketHeader h;
  std::vector<Bytes> packets = frames_of(gs[0].g, 5, 2);
  packets.push_back(sim::make_single_value_packet(SCAN_IC_FTYPE_MOUSE_EMULATION_META, 1, h));
  sim::ActivePenFields pen;
  pen.value_24 = 1234;
  packets.push_back(sim::make_active_pen_frame(pen, h));
  seed("stream", "packets-between-frames", recording(gs[0].g, packets, 1, 5, nullptr));
}

void frame_seeds(const std::vector<Geometry> &gs) {
  // The harness's geometries: 0 the default, 1 small_four_sided.
  const qvtypes_geometry_t *harness[2] = {nullptr, nullptr};
  for (const Geometry &g : gs) {
    if (g.name == "default") harness[0] = g.g;
    if (g.name == "small_four_sided") harness[1] = g.g;
  }
  for (int which = 0; which < 2; which++) {
    if (!harness[which]) continue;
    const qvtypes_geometry_t *g = harness[which];
    for (int path = 0; path < 4; path++) {
      const int versions[] = {0, 2, 3, 4};
      const int count = path == 0 ? 4 : 1;
      for (int k = 0; k < count; k++) {
        const int version = path == 0 ? versions[k] : path == 1 ? 5 : 6;
        std::vector<Bytes> frames = frames_of(g, version, 3);
        Bytes in = {static_cast<uint8_t>(which | path << 1)};
        if (path == 3) {
          qvtypes_scan_ic_scheme_v5_t *s = qvtypes_scan_ic_scheme_v6_create_from_geometry(g);
          for (const Bytes &f : frames) {
            sim::TransportOptions opt;
            opt.max_payload = 100;
            chunk(in, sim::to_transport(f, s, opt));
          }
          qvtypes_scan_ic_scheme_v5_destroy(s);
        } else {
          for (const Bytes &f : frames) chunk(in, f);
        }
        seed("frames", std::string(which ? "small" : "default") + "-v" + std::to_string(version) +
                           (path == 3 ? "-transport" : ""),
             in);
      }
    }
  }
}

void packet_seeds() {
  sim::PacketHeader h;
  seed("packets", "brush", sim::make_single_value_packet(SCAN_IC_FTYPE_BRUSH_MODE_META, 1, h));
  seed("packets", "mouse", sim::make_single_value_packet(SCAN_IC_FTYPE_MOUSE_EMULATION_META, 0, h));
  seed("packets", "touches", sim::make_single_value_packet(SCAN_IC_FTYPE_OUTPUT_ALL_AS_TOUCHES_META, 1, h));
  sim::DsvContent dsv;
  dsv.kind = 1;
  dsv.groups = {{{1, 2, 3}, {10, 20, 30}}, {{4}, {40}}};
  dsv.values = {7, 8};
  seed("packets", "dsv", sim::make_dsv_packet(dsv, h));
  sim::QvdecContent q;
  q.dim_a = 2;
  q.dim_b = 3;
  q.dim_c = 2;
  q.parameter = 9;
  q.table_ab.assign(6, 5);
  q.table_b.assign(3, 6);
  q.table_abc.assign(12, 7);
  seed("packets", "qvdec", sim::make_qvdec_packet(q, h));
  for (uint8_t ftver = 0; ftver <= 3; ftver++) {
    sim::PacketHeader ph;
    ph.ftver = ftver;
    sim::ActivePenFields pen;
    pen.value_24 = 100 + ftver;
    pen.word_53 = 3;
    pen.byte_61 = 1;
    seed("packets", "pen-ftver" + std::to_string(ftver), sim::make_active_pen_frame(pen, ph));
  }
}

void nibble_seeds() {
  // width, 16-bit count, then packed frames by length
  const struct {
    const char *name;
    uint8_t width;
    uint16_t count;
    std::vector<Bytes> frames;
  } cases[] = {
      {"width4", 4, 4, {{0x12, 0x34, 0x56}, {0x00, 0x00}}},
      {"escape", 2, 3, {{0x21, 0x83, 0x41}, {0x11, 0x11}}},
      {"width8", 8, 2, {{0x78, 0x56, 0x34, 0x12, 0x01}}},
  };
  for (const auto &c : cases) {
    Bytes in = {c.width, static_cast<uint8_t>(c.count), static_cast<uint8_t>(c.count >> 8)};
    for (const Bytes &f : c.frames) chunk(in, f);
    seed("nibble", c.name, in);
  }
}

void protocol_seeds() {
  using qvsim::EncQuery;
  using qvsim::EncSubParam;
  using qvsim::EncValue;
  EncQuery q;
  q.id = 5;
  q.name = "offset";
  q.description = "display offset";
  EncSubParam i{'i', "count", "", "a count", "", true, 0, 10};
  EncSubParam f{'f', "gain", "", "", "", false, 0, 0};
  EncSubParam s{'s', "text", "", "", "", false, 0, 0};
  EncSubParam v{'v', "x", "y", "x part", "y part", false, 0, 0};
  q.params = {i, f, s, v};
  const std::vector<EncValue> values = {{'i', 7, 0, ""}, {'f', 0, 1.5f, ""}, {'s', 0, 0, "abc"}, {'v', 1, 0, ""}};
  for (int keyed = 0; keyed < 2; keyed++) {
    const uint16_t product = 0x008D;
    const int32_t key = keyed ? product : -1;
    Bytes in = {static_cast<uint8_t>(keyed | 1 << 1)};
    if (keyed) {
      in.push_back(static_cast<uint8_t>(product));
      in.push_back(static_cast<uint8_t>(product >> 8));
    }
    chunk(in, keyed ? qvsim::enc_descriptor_scrambled(q, key) : qvsim::enc_descriptor(q));
    in.push_back(0);
    chunk(in, keyed ? qvsim::enc_message_scrambled(q.id, 1, values, key) : qvsim::enc_message(q.id, 1, values));
    in.push_back(1);
    chunk(in, qvsim::enc_set_answer(q.id, uint8_t{1}, key));
    seed("protocol", keyed ? "keyed" : "plain", in);
  }
}

void block_seeds() {
  for (int variant = 0; variant < 8; variant++) {
    qvdata_pds_parameters_t *p = pds_record(variant);
    Bytes in = {0};
    Bytes b = save_pds(p);
    in.insert(in.end(), b.begin(), b.end());
    seed("blocks", "pds-" + std::to_string(variant), in);
    qvdata_pds_parameters_destroy(p);
  }
  qvtypes_soft_keys_t none{}, two = two_keys();
  for (const qvtypes_soft_keys_t *k : {&none, &two}) {
    Bytes in = {1};
    const Bytes b = fuzz::saved(k, qvtypes_soft_keys_save_size, qvtypes_soft_keys_save_memory);
    in.insert(in.end(), b.begin(), b.end());
    seed("blocks", std::string("soft-keys-") + std::to_string(k->nbr_keys), in);
  }
}

void text_seeds() {
  seed("config_file", "station",
       "// station setup\nVariant=1\nTestSetupFile=setup.txt\nSerialPattern=^[0-9]{8}$\n"
       "Limit=3.5\r\nHex=0x10\nEmpty=\n");
  seed("config_file", "latin1", "Name=Gr\xfcn\nValue=  7  \n//comment\n\nTrail=12abc");
  seed("config_file", "zero-byte", std::string("A=1\nB=2\0C=3", 11));
  // Display replies: the first byte chooses the kind.
  Bytes ack = {0x30, 0xAA, 0x30, 0x02, 0x00, 0x00, 0x01, 0x31};
  seed("display_replies", "wirepilot-reply", ack);
  seed("display_replies", "wirepilot-nack", Bytes{0x30, 0xAA, 0x30, 0x01, 0x00, 0x01, 0x00});
  seed("display_replies", "login-text", "\x01\r\n  Login: admin\r\n");
  seed("display_replies", "numbers", "\x02LAN192.168.0.10:5000");
  seed("display_replies", "pair", "\x06 12 , -4 ");
  seed("display_replies", "ini", "\x03[Connection]\r\nUsePort=1\r\n[BAUDRATE]\r\nBPS_1=9600\r\n; note\r\n");
}

void usb_seeds() {
  seed("usb_descriptors", "product", usb::string_descriptor_from_utf8("Touch Device"));
  // A vendor-defined HID collection with a 64-byte feature report and a
  // 64-byte input report, report id 1.
  const Bytes hid = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                     0x75, 0x08, 0x95, 0x3F, 0x09, 0x02, 0xB1, 0x02, 0x09, 0x03, 0x81, 0x02, 0xC0};
  seed("usb_descriptors", "hid-report", hid);
}

// Device replies for the scripted-device harnesses: one length byte, then the bytes.
void reply(Bytes &out, const Bytes &b) {
  out.push_back(static_cast<uint8_t>(b.size()));
  out.insert(out.end(), b.begin(), b.end());
}

Bytes text_bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

void device_reply_seeds() {
  // Bridge: a command (selector, scan controller) and acknowledged replies.
  const std::vector<std::pair<int, std::string>> bridge = {
      {0, "ACK!0123456789ABCDEF"}, {1, "ACK!0000002A"},       {2, "ACK!TouchBridge"}, {3, std::string("ACK!\1\0\0\0\2\0\0\0\3\0\0\0", 16)},
      {4, std::string("ACK!\x10\0\0\0geometry_version", 24)}, {5, std::string("ACK!\1\0\0\0\2\0\0\0", 12)},
      {8, "ACK!00000000"},         {9, "ACK!00000005"},       {12, "ACK!\x01\x02\x03"},  {14, "ACK!"},
      {15, "ACK!0107"}};
  for (const auto &[which, text] : bridge) {
    Bytes in = {static_cast<uint8_t>(which), 1};
    for (int i = 0; i < 4; i++) reply(in, text_bytes(text));
    seed("bridge_replies", "command-" + std::to_string(which), in);
  }
  // DFU: statuses (bStatus, 3 bytes poll time-out, bState, iString) through a
  // download and its manifestation, then the upload text; and a detach.
  auto status = [](uint8_t state) { return Bytes{0, 10, 0, 0, state, 0}; };
  Bytes download = {0};
  for (int i = 0; i < 4; i++) reply(download, status(DFU_STATE_DNLOAD_IDLE));
  for (int i = 0; i < 3; i++) reply(download, status(DFU_STATE_IDLE));
  reply(download, text_bytes("#USB_PID=0x008D\n#PRODUCT_NAME=Touch\n#VERSION=0x0213\n"));
  reply(download, Bytes{});
  seed("dfu_replies", "download", download);
  Bytes detach = {1};
  for (int i = 0; i < 3; i++) reply(detach, status(DFU_STATE_IDLE));
  seed("dfu_replies", "detach", detach);
  Bytes error = {0};
  for (int i = 0; i < 3; i++) reply(error, Bytes{11, 0, 0, 0, DFU_STATE_ERROR, 0});
  seed("dfu_replies", "error-state", error);
  // Numbered protocol: HID reports (command, 0, length, payload) or bulk
  // frames ("ACK!", command, 0, length, payload).
  const uint8_t marker[4] = {0xC3, 0xB7, 0x44, 0x4D};
  struct Step {
    uint8_t selector, command;
    Bytes payload;
  };
  const Step steps[] = {{0, 0, {marker[0], marker[1], marker[2], marker[3], 2, 'T', 'o', 'u', 'c', 'h'}},
                        {1, 0, {2, 0, 0, 0}},
                        {3, 5, text_bytes("no error")},
                        {5, 13, {1}},
                        {7, 4, {1}}};
  for (int bulk = 0; bulk < 2; bulk++) {
    Bytes in = {static_cast<uint8_t>(bulk)};
    for (const Step &s : steps) {
      in.push_back(s.selector);
      Bytes r = bulk ? text_bytes("ACK!") : Bytes{};
      r.insert(r.end(), {s.command, 0, static_cast<uint8_t>(s.payload.size()), 0});
      r.insert(r.end(), s.payload.begin(), s.payload.end());
      for (int i = 0; i < 3; i++) reply(in, r);
    }
    seed("numbered_replies", bulk ? "bulk" : "hid", in);
  }
}

void settings_and_parameter_text_seeds() {
  seed("param_text", "plain", std::string(1, '\0') + "MIXED=  7 1.25 1.50 -2.00 \"last \"one\"\"");
  seed("param_text", "plain-bare", std::string(1, '\0') + "  MIXED = -3 0.5 0 0 y\nOTHER=1");
  seed("param_text", "list", std::string(1, '\1') + "KEYS=  2\nKEY=  1 0.50 1.00 2.00\nKEY=  2 1.50 -1.00 0.25");
  seed("param_text", "list-too-long", std::string(1, '\1') + "KEYS=257\nKEY=1 2 3 4");
  seed("station_settings", "integration",
       std::string(1, '\0') + "SerialNumberPattern=^\\\\d{10}$\nOffsetTestEnabled=true\nOffsetCalibrationEnabled=false\n"
                             "NeighbourTestEnabled=true\nAutoStartEnabled=false\n");
  seed("station_settings", "service-centre", std::string(1, '\1') + "[General]\nForceRunOffsetTest=true\n# note\n");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  fuzz::quiet();
  std::vector<Geometry> gs = geometries();
  if (gs.empty()) return 1;
  geometry_seeds(gs);
  stream_and_record_seeds(gs);
  frame_seeds(gs);
  packet_seeds();
  nibble_seeds();
  protocol_seeds();
  block_seeds();
  text_seeds();
  usb_seeds();
  device_reply_seeds();
  settings_and_parameter_text_seeds();
  for (Geometry &g : gs) qvtypes_geometry_free(g.g);
  return 0;
}
