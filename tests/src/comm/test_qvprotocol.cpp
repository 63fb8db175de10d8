// The numbered device protocol client against the simulated touch device on
// both framings of the parameter channel, on the virtual clock.
#include <gtest/gtest.h>
#include <wx/event.h>
#include <wx/init.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "comm/QVProtocolClient.h"
#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_numbered.h"
#include "sim/sim_params.h"
#include "touchctl/controller/qvprotocol_config.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Values = std::map<std::string, std::string>;

constexpr uint16_t kNormal = 0x008D;
constexpr uint16_t kBridge = 0x800E;

// Records progress events as pairs of text and percent. Queued events wait until Drain runs them,
// since the tests run no event loop. Drain does not empty seen, so a test that loops over cases
// clears it before the next one.
class Collector : public wxEvtHandler {
 public:
  Collector() { Bind(wxEVT_COMMAND_BUTTON_CLICKED, &Collector::On, this); }
  void On(wxCommandEvent &e) { seen.emplace_back(e.GetString(), e.GetInt()); }
  void QueueEvent(wxEvent *event) override {
    ++queued;
    wxEvtHandler::QueueEvent(event);
  }
  std::vector<std::pair<wxString, int>> &Drain() {
    // ProcessPendingEvents handles one event a call and may only be called while one is waiting,
    // hence the count kept by QueueEvent.
    for (; queued > 0; --queued) ProcessPendingEvents();
    return seen;
  }
  std::vector<std::pair<wxString, int>> seen;
  int queued = 0;
};

// A command answered by the test instead of the device (above every layer
// of the device), removed again with the fixture.
struct Override {
  uint8_t command;
  static constexpr int kLayer = 100;
};

// The order of the members matters, since they are destroyed in reverse: the client goes before
// the backend it talks through, then the bus, the clock and last wxWidgets. Start may be called
// several times in one test and also drops the client before the backend.
class QVProtocolTest : public ::testing::Test {
 protected:
  wxInitializer wx_init;
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped_clock{clock};
  std::shared_ptr<sim::SimBus> bus;
  std::unique_ptr<usb::ScopedBackend> backend;
  std::unique_ptr<QVProtocolClient> client;
  // Commands taken over by Answer. Their registration is global, so TearDown needs this list to
  // give them back.
  std::vector<uint8_t> overrides;
  Collector collector;
  wxCommandEvent event{wxEVT_COMMAND_BUTTON_CLICKED};

  // The parameter module keeps its queries and product id outside the fixture, so it is reset on
  // both sides of a test to keep tests independent.
  void SetUp() override { qvprotocol_param_reset(); }
  // Some tests also call this by hand between cases, so it has to stand being run more than once,
  // with the client already gone.
  void TearDown() override {
    client.reset();
    for (uint8_t c : overrides) sim::unregister_param_command(c, Override::kLayer);
    qvprotocol_param_reset();
    qvprotocol_param_clear_product_id();
  }

  // A bus with the normal firmware (HID) or the bridge (bulk) and a client
  // opened on it.
  void Start(uint16_t pid, const Values &values = {}, bool open = true) {
    sim::Scenario sc;
    sc.set("start", pid == kBridge ? "bridge" : "normal");
    // Applied after the default start, so a test can replace that too, for example with none for
    // an empty bus.
    for (const auto &[k, v] : values) sc.set(k, v);
    client.reset();
    backend.reset();
    bus = sim::SimBus::create(sc);
    backend = std::make_unique<usb::ScopedBackend>(bus->backend());
    bus->start();
    client = std::make_unique<QVProtocolClient>(TOUCH_VENDOR_ID, pid);
    if (open) {
      ASSERT_TRUE(client->Open());
    }
  }
  // Looked up afresh at each use, because Start replaces the bus. The result is null while no
  // device is attached; State and Requests use it unchecked, so they are only for tests with a
  // device present.
  std::shared_ptr<sim::ParamServer> Server() {
    auto devs = bus->devices();
    return devs.empty() ? nullptr : sim::ParamServer::of(*devs.at(0));
  }
  sim::NumberedState &State() { return Server()->state<sim::NumberedState>(); }
  void Answer(uint8_t command, std::function<sim::ParamReply(const sim::ParamRequest &)> fn) {
    sim::register_param_command(
        command, [fn](sim::ParamServer &, const sim::ParamRequest &r) { return fn(r); }, Override::kLayer);
    overrides.push_back(command);
  }
  size_t Requests(uint8_t command) {
    size_t n = 0;
    for (const auto &r : Server()->transcript()) n += r.command == command;
    return n;
  }
  size_t Count(sim::LogEntry::Kind kind) {
    size_t n = 0;
    for (const auto &e : bus->log()) n += e.kind == kind;
    return n;
  }
  static Bytes U32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
  }
};

// ------------------------------------------------------------ requests

TEST_F(QVProtocolTest, RequestRefusesTheMaximumPayloadAndSendsOneByteLess) {
  for (uint16_t pid : {kNormal, kBridge}) {
    SCOPED_TRACE(pid);
    Start(pid);
    const int max = client->GetMaxPayload();
    // A payload has to stay below this value, so at most 253 bytes on bulk and 60 over HID are
    // sent.
    EXPECT_EQ(max, pid == kBridge ? 254 : 61);
    Bytes payload(static_cast<size_t>(max), 0x11);
    int length = -1;
    EXPECT_EQ(client->Request(qvprotocol::kCmdSetQueryVersion, payload.data(), max, length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(Requests(qvprotocol::kCmdSetQueryVersion), 0u) << "nothing may reach the device";

    uint8_t *reply = client->Request(qvprotocol::kCmdSetQueryVersion, payload.data(), max - 1, length);
    if (pid == kNormal) {
      // Over HID the frame holds it: the device gets all of it.
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(length, 4);
      ASSERT_EQ(Requests(qvprotocol::kCmdSetQueryVersion), 1u);
      EXPECT_EQ(Server()->transcript().back().payload.size(), static_cast<size_t>(max - 1));
    }
    delete[] reply;
  }
}

TEST_F(QVProtocolTest, ClosedChannelFailsEveryOperation) {
  // The client exists but is not opened. The device is on the bus, so the failures below come from
  // the closed channel alone.
  Start(kNormal, {}, false);
  int length = 0;
  EXPECT_EQ(client->Request(0, nullptr, 0, length), nullptr);
  int version = 0;
  wxString text;
  EXPECT_FALSE(client->GetDeviceInfo(version, text));
  EXPECT_FALSE(client->Restart());
  EXPECT_FALSE(client->ReadLog(text));
}

// --------------------------------------------------------- device info

TEST_F(QVProtocolTest, DeviceInfoCarriesMarkerVersionAndProductText) {
  for (uint16_t pid : {kNormal, kBridge}) {
    Start(pid, {{"numbered.product_text", "Glass 55 touch"}, {"numbered.protocol_version", "3"}});
    int version = 0;
    wxString product;
    ASSERT_TRUE(client->GetDeviceInfo(version, product));
    EXPECT_EQ(version, 3);
    EXPECT_EQ(product, "Glass 55 touch");
  }
}

TEST_F(QVProtocolTest, DeviceInfoFailsWithoutTheMarkerOrOnFourBytes) {
  const Values cases[] = {
      {{"numbered.marker", "0x12345678"}},
      {{"params.fault.0", "length:4"}},  // exactly the marker, nothing more
      {{"params.fault.0", "status"}},
  };
  for (const auto &values : cases) {
    Start(kNormal, values);
    // Marker values, to show that a failure leaves both outputs alone. TransferFirmware differs:
    // it overwrites its outputs when it fails.
    int version = -5;
    wxString product = "kept";
    EXPECT_FALSE(client->GetDeviceInfo(version, product));
    EXPECT_EQ(version, -5);
    EXPECT_EQ(product, "kept");
  }
}

TEST_F(QVProtocolTest, ProbeDevice) {
  // No client is opened, since ProbeDevice is static and uses a channel of its own.
  Start(kNormal, {}, false);
  EXPECT_TRUE(QVProtocolClient::ProbeDevice(kNormal));
  EXPECT_FALSE(QVProtocolClient::ProbeDevice(0x0123)) << "no such device";
  Start(kNormal, {{"numbered.marker", "1"}}, false);
  EXPECT_FALSE(QVProtocolClient::ProbeDevice(kNormal));
  EXPECT_FALSE(bus->devices().at(0)->is_open(0)) << "the probe closes its channel";
}

// ------------------------------------------------------- upgrade state

TEST_F(QVProtocolTest, EnterUpgradeStateReReadsTenTimes) {
  // One first read and up to ten more, with 100 ms before each re-read. Ready after 9 means that
  // the tenth read succeeds after 9 waits, 900 ms; ready after 10 gives up with 11 reads and 1000
  // ms.
  struct Case {
    const char *ready_after;
    bool ok;
    size_t reads;
    uint64_t ms;
  } cases[] = {
      {"0", true, 1, 0},
      {"9", true, 10, 900},
      {"10", false, 11, 1000},  // ready on the tenth re-read, which is not examined
      {"-1", false, 11, 1000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ready_after);
    Start(kNormal, {{"numbered.ready_after", c.ready_after}});
    // Drops whatever opening the client has logged, so that only the reads of EnterUpgradeState
    // are counted.
    bus->clear_log();
    const uint64_t t0 = clock->now_us();
    EXPECT_EQ(client->EnterUpgradeState(), c.ok);
    EXPECT_EQ(Count(sim::LogEntry::HidGetFeature), c.reads);
    EXPECT_EQ((clock->now_us() - t0) / 1000, c.ms);
  }
}

TEST_F(QVProtocolTest, EnterUpgradeStateFailsOnAnEmptyReply) {
  Start(kNormal, {{"params.fault.1", "length:0"}});
  EXPECT_FALSE(client->EnterUpgradeState());
}

// ----------------------------------------------------- commit and wipe

TEST_F(QVProtocolTest, CommitAndWipeReplyLengthsTimeLimitsAndProgress) {
  // While the device is busy the client waits in steps of 100 ms, with one event for each, up to
  // 5000 ms for a commit and 15000 ms for a wipe. Percent is the elapsed share of that limit: two
  // steps of a commit are 200 / 5000 = 4, three of a wipe are 300 / 15000 = 2. A reply of the
  // wrong length fails without waiting, as does an error code.
  struct Case {
    const char *name;
    bool wipe;
    Values values;
    bool ok;
    uint64_t ms;         // virtual time taken
    size_t events;       // progress events
    int last_percent;    // of the last event
  } cases[] = {
      {"commit at once", false, {{"numbered.commit_busy", "0"}}, true, 0, 0, 0},
      {"commit error", false, {{"numbered.commit_busy", "0"}, {"numbered.commit_error", "5"}}, false, 0, 0, 0},
      {"commit busy twice", false, {}, true, 200, 2, 4},
      {"commit 1 byte", false, {{"numbered.commit_length", "1"}}, false, 0, 0, 0},
      {"commit 3 bytes", false, {{"numbered.commit_length", "3"}}, false, 0, 0, 0},
      {"commit stays busy", false, {{"numbered.commit_busy", "-1"}}, false, 5000, 50, 100},
      {"wipe busy", true, {}, true, 300, 3, 2},
      {"wipe 2 bytes", true, {{"numbered.wipe_length", "2"}}, false, 0, 0, 0},
      {"wipe stays busy", true, {{"numbered.wipe_busy", "-1"}}, false, 15000, 150, 100},
      {"wipe error", true, {{"numbered.wipe_busy", "0"}, {"numbered.wipe_error", "2"}}, false, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Start(kNormal, c.values);
    collector.seen.clear();
    const uint64_t t0 = clock->now_us();
    bool ok = c.wipe ? client->FactoryDefaultWipe(&collector, &event) : client->CommitConfiguration(&collector, &event);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ((clock->now_us() - t0) / 1000, c.ms);
    auto &seen = collector.Drain();
    ASSERT_EQ(seen.size(), c.events);
    if (!seen.empty()) {
      EXPECT_EQ(seen.back().second, c.last_percent);
      EXPECT_EQ(seen.back().first, "");
    }
    if (c.ok) {
      // The count is 1 also in the cases that were busy first, so waiting does not start the work
      // a second time.
      EXPECT_EQ(c.wipe ? State().wipes : State().commits, 1);
    }
  }
}

TEST_F(QVProtocolTest, WipeSendsTheGuardWordAndResetsTheStore) {
  Start(kNormal);
  // Entry 12 is taken out so that finding it again proves the wipe restored the store.
  Server()->store().remove(12);
  ASSERT_TRUE(client->FactoryDefaultWipe(nullptr, nullptr));
  EXPECT_EQ(Server()->transcript().back().payload, U32(qvprotocol::kCommandGuardWord));
  EXPECT_NE(Server()->store().find(12), nullptr);
}

// ----------------------------------------------------- firmware transfer

Bytes Image(size_t n) {
  Bytes b(n);
  // The pattern repeats only after 256 bytes, so chunks of 248 begin with different values (3,
  // then 203) and a lost or swapped chunk shows when the images are compared.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

TEST_F(QVProtocolTest, TransferSendsChunksOf248BytesOnBulk) {
  // Percent is reported for each chunk as the bytes sent before it over the size, rounded down:
  // for 600 bytes 0, 248 / 600 = 41 and 496 / 600 = 82. An empty image sends no chunk but still
  // goes through the update.
  struct Case {
    size_t size;
    std::vector<uint32_t> chunks;
    std::vector<int> percents;
  } cases[] = {
      {3 * 248, {248, 248, 248}, {0, 33, 66}},
      {600, {248, 248, 104}, {0, 41, 82}},
      {0, {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    Start(kBridge, {{"numbered.update_busy", "2"}});
    ASSERT_TRUE(client->EnterUpgradeState());
    Bytes image = Image(c.size);
    int status = 5;
    wxString text;
    collector.seen.clear();
    ASSERT_TRUE(client->TransferFirmware("Touch", image.data(), static_cast<int>(image.size()), status, text,
                                         &collector, &event));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "Firmware updated");
    EXPECT_EQ(State().chunk_lengths, c.chunks);
    EXPECT_EQ(State().image, image);
    EXPECT_EQ(State().update_size, static_cast<int64_t>(c.size));
    EXPECT_TRUE(State().updated);

    std::vector<std::pair<wxString, int>> expected = {{"Touch: Transfer data...", 0}};
    for (int p : c.percents) expected.emplace_back("", p);
    expected.emplace_back("Touch: Waiting...", 0);
    expected.emplace_back("", 1);
    expected.emplace_back("", 2);
    expected.emplace_back("", 2);
    EXPECT_EQ(collector.Drain(), expected);
  }
}

TEST_F(QVProtocolTest, TransferOverHidUsesTheReportSize) {
  Start(kNormal);
  ASSERT_TRUE(client->EnterUpgradeState());
  Bytes image = Image(200);
  int status = 0;
  wxString text;
  ASSERT_TRUE(client->TransferFirmware("T", image.data(), 200, status, text, nullptr, nullptr));
  // 55 is six below the HID maximum of 61, just as 248 is six below the 254 of bulk. 3 * 55 + 35 =
  // 200.
  EXPECT_EQ(State().chunk_lengths, (std::vector<uint32_t>{55, 55, 55, 35}));
  EXPECT_EQ(State().image, image);
}

TEST_F(QVProtocolTest, TransferStatusIsSigned) {
  Start(kBridge, {{"numbered.update_status", "0xFF"}, {"numbered.update_text", "Bad image"}});
  ASSERT_TRUE(client->EnterUpgradeState());
  Bytes image = Image(10);
  int status = 0;
  wxString text;
  // True means that the device gave its verdict, not that it accepted the image, so a caller has
  // to look at status too. 0xFF is read as a signed byte, -1.
  EXPECT_TRUE(client->TransferFirmware("T", image.data(), 10, status, text, nullptr, nullptr));
  EXPECT_EQ(status, -1);
  EXPECT_EQ(text, "Bad image");
}

TEST_F(QVProtocolTest, TransferFailures) {
  // 300 bytes go out as 248 + 52, two chunks, so a reported count of 7 is a mismatch. The four
  // cases must all end with status -99 and empty text, so that nothing of an earlier result is
  // left.
  struct Case {
    const char *name;
    Values values;
    bool upgrade_state;
    uint64_t min_ms;
  } cases[] = {
      {"chunk count differs", {{"numbered.chunk_count", "7"}}, true, 0},
      {"chunks refused outside the upgrade state", {}, false, 0},
      {"device busy for ever: bounded wait", {{"numbered.update_busy", "-1"}}, true,
       QVProtocolClient::kUpdateTimeoutMs},
      {"update reply cut short", {{"params.fault.3", "length:1"}}, true, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Start(kBridge, c.values);
    if (c.upgrade_state) {
      ASSERT_TRUE(client->EnterUpgradeState());
    }
    Bytes image = Image(300);
    int status = 0;
    wxString text = "old";
    const uint64_t t0 = clock->now_us();
    EXPECT_FALSE(client->TransferFirmware("T", image.data(), 300, status, text, nullptr, nullptr));
    EXPECT_EQ(status, -99);
    EXPECT_EQ(text, "");
    // A lower bound only: the busy case has to wait out the full limit, and the others pass with
    // 0.
    EXPECT_GE((clock->now_us() - t0) / 1000, c.min_ms);
  }
}

// ----------------------------------------------------------------- log

TEST_F(QVProtocolTest, ReadLogInPieces) {
  for (uint16_t pid : {kNormal, kBridge}) {
    Start(pid, {{"numbered.log", "line one\\nline two\\n"}, {"numbered.log_piece", "5"}});
    // ReadLog appends, so this text has to stay in front. The 18 characters of the log arrive five
    // at a time, in four pieces.
    wxString text = "before|";
    ASSERT_TRUE(client->ReadLog(text));
    EXPECT_EQ(text, "before|line one\nline two\n");
    EXPECT_EQ(Requests(qvprotocol::kCmdReadLog), 1u) << "the request is written once";
  }
}

TEST_F(QVProtocolTest, ReadLogAtOffsetEqualToTotalAppendsNothing) {
  Start(kNormal);
  Answer(qvprotocol::kCmdReadLog, [](const sim::ParamRequest &r) {
    // Two little-endian words lead a piece: the total length, then the offset of its text. Offset
    // 9 of 9 is the end of the log, so the text after it is not taken.
    Bytes out = {9, 0, 0, 0, 9, 0, 0, 0};
    for (char ch : std::string("ignored")) out.push_back(static_cast<uint8_t>(ch));
    return sim::ParamReply::accept(r.command, out);
  });
  wxString text = "kept";
  EXPECT_TRUE(client->ReadLog(text));
  EXPECT_EQ(text, "kept");
}

TEST_F(QVProtocolTest, ReadLogRejectsBrokenPieces) {
  // A total of 5 with no text makes no progress, and a total of 2 with three characters overruns
  // the log; both have to end the read.
  struct Case {
    const char *name;
    Bytes reply;
  } cases[] = {
      {"shorter than 8 bytes", {5, 0, 0, 0, 0, 0, 0}},
      {"a piece without text never ends", {5, 0, 0, 0, 0, 0, 0, 0}},
      {"more text than announced", {2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Start(kNormal);
    Bytes reply = c.reply;
    Answer(qvprotocol::kCmdReadLog, [reply](const sim::ParamRequest &r) { return sim::ParamReply::accept(r.command, reply); });
    wxString text;
    EXPECT_FALSE(client->ReadLog(text));
    // Removes the handler of this case before the next one registers its own. Clearing the list
    // keeps the fixture's final TearDown from removing it again.
    TearDown();
    overrides.clear();
  }
}

TEST_F(QVProtocolTest, CheckLogForErrorTakesTheRestOfTheErrorLine) {
  // The first #ERROR= entry wins, and its text runs to the line end, without the carriage return,
  // or to the end of the log. An entry with no text does not count, nor does ERROR= without the #.
  struct Case {
    const char *log;
    const char *error;
    bool found;
    const char *text;
  } cases[] = {
      {"Boot OK\\n", "Flash write failed", true, "Flash write failed"},
      {"Boot OK\\r\\n#ERROR=Sensor 3 open\\r\\nnext line\\r\\n", "", true, "Sensor 3 open"},
      {"a\\n#ERROR=first\\n#ERROR=second\\n", "", true, "first"},
      {"a\\n#ERROR=at the end", "", true, "at the end"},
      {"#ERROR=\\nno text on that line\\n", "", false, ""},
      {"Boot OK\\nERROR=not an entry\\n", "", false, ""},
      {"", "", false, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.log);
    // Pieces of 7 characters cut through the marker: the second log arrives as Boot OK, then the
    // line break and #ERRO, then R=Senso. The search therefore has to work across pieces.
    Start(kNormal, {{"numbered.log", c.log}, {"numbered.log_error", c.error}, {"numbered.log_piece", "7"}});
    bool found = !c.found;
    wxString text;
    // True says that the log could be read, whether or not it holds an error, so an empty log
    // succeeds too.
    EXPECT_TRUE(client->CheckLogForError(found, text));
    EXPECT_EQ(found, c.found);
    if (c.found) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST_F(QVProtocolTest, CheckLogForErrorTellsAnUnreadableLog) {
  // found ends up false here as well, so only the return value tells an unreadable log from one
  // without errors.
  Start(kNormal, {{"params.fault.5", "silent"}});
  bool found = true;
  wxString text;
  EXPECT_FALSE(client->CheckLogForError(found, text));
  EXPECT_FALSE(found);
}

// ------------------------------------------------------------- queries

TEST_F(QVProtocolTest, GetQuerySingleChunk) {
  Start(kNormal);
  Answer(qvprotocol::kCmdGetQuery, [](const sim::ParamRequest &r) {
    // Byte 0 holds the descriptor length and byte 3 the number of data bytes that follow; both are
    // 10, so one chunk completes it.
    Bytes out = {10, 0, 0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    return sim::ParamReply::accept(r.command, out);
  });
  uint8_t *desc = nullptr;
  int length = 0;
  ASSERT_TRUE(client->GetQuery(4, 0xABCDEF01u, desc, length));
  EXPECT_EQ(length, 10);
  EXPECT_EQ(Bytes(desc, desc + length), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  delete[] desc;
  ASSERT_EQ(Requests(qvprotocol::kCmdGetQuery), 1u);
  // The guard word goes first, low byte first, then the query index 4.
  EXPECT_EQ(Server()->transcript().back().payload, (Bytes{0x01, 0xEF, 0xCD, 0xAB, 4, 0}));
}

TEST_F(QVProtocolTest, GetQueryRejectsBadChunks) {
  struct Case {
    const char *name;
    Bytes chunk0;
  } cases[] = {
      {"data length beyond the reply", {10, 0, 0, 12, 1, 2, 3}},
      {"more data than the descriptor", {3, 0, 0, 5, 1, 2, 3, 4, 5}},
      {"empty chunk", {10, 0, 0, 0, 1}},
      {"four bytes", {10, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Start(kNormal);
    Bytes chunk = c.chunk0;
    Answer(qvprotocol::kCmdGetQuery, [chunk](const sim::ParamRequest &r) { return sim::ParamReply::accept(r.command, chunk); });
    // A non-null address that is not dereferenced. Failure has to replace it with null, so that a
    // caller cannot read or free it.
    uint8_t *desc = reinterpret_cast<uint8_t *>(1);
    int length = 1;
    EXPECT_FALSE(client->GetQuery(0, qvprotocol::kQueryGuardWord, desc, length));
    EXPECT_EQ(desc, nullptr);
    EXPECT_EQ(length, 0);
    // A bad chunk ends the call without asking for the next.
    EXPECT_LE(Requests(qvprotocol::kCmdGetQuery), 1u);
    TearDown();
    overrides.clear();
  }
}

TEST_F(QVProtocolTest, QueryListAndParametersThroughTheStore) {
  for (uint16_t pid : {kNormal, kBridge}) {
    SCOPED_TRACE(pid);
    Start(pid, {{"params.part_size", "9"}, {"params.query_version", "3"}});
    // The module is emptied for each product, since the query added in the first pass would
    // otherwise still be there in the second.
    qvprotocol_param_reset();
    qvprotocol_param_set_product_id(pid);
    uint32_t count = 0;
    ASSERT_TRUE(client->GetQueryCount(count, qvprotocol::kQueryGuardWord));
    EXPECT_EQ(count, Server()->store().entries().size());
    EXPECT_FALSE(client->GetQueryCount(count, qvprotocol::kQueryGuardWord ^ 1));

    uint32_t version = 0;
    ASSERT_TRUE(client->GetSupportedQueryVersion(version));
    EXPECT_EQ(version, 3u);
    ASSERT_TRUE(client->SetQueryVersion(2));
    EXPECT_EQ(Server()->host_query_version(), 2u);

    // A descriptor in several chunks.
    const int index = Server()->store().index_of(12);
    ASSERT_GE(index, 0);
    uint8_t *desc = nullptr;
    int length = 0;
    ASSERT_TRUE(client->GetQuery(static_cast<uint8_t>(index), qvprotocol::kQueryGuardWord, desc, length));
    EXPECT_EQ(Bytes(desc, desc + length), Server()->descriptor(static_cast<size_t>(index)));
    // The part size of 9 makes the descriptor need more than one request, so the joining of chunks
    // is covered as well.
    EXPECT_GT(Requests(qvprotocol::kCmdGetQuery), 1u);
    qvprotocol_query_t *q = qvprotocol_param_q_unpack(desc, length);
    delete[] desc;
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(qvprotocol_param_add_query(q), 0);
    qvprotocol_param_free_query(q);
    // The unpacked query has been freed; from here on q is the entry found in the module, which
    // the test uses but does not free.
    q = qvprotocol_param_find_query(0, 12);
    ASSERT_NE(q, nullptr);

    // Write a value and read it back.
    Bytes msg(static_cast<size_t>(qvprotocol_param_w_get_max_size(q)));
    // The write functions take no message handle after this call, so they work on one message at a
    // time: begin, add the values, then ask for the size, in that order.
    qvprotocol_param_w_begin(q, msg.data(), 0, 1);
    qvprotocol_param_w_add_int(0, 7);
    ASSERT_TRUE(client->WriteParameter(q, msg.data(), qvprotocol_param_w_get_size()));
    EXPECT_EQ(Server()->store().find(12)->values.at(0).i, 7);

    uint8_t *reply = nullptr;
    int replyLength = 0;
    ASSERT_TRUE(client->ReadParameter(q, reply, replyLength));
    ASSERT_EQ(qvprotocol_param_r_begin(reply, replyLength, 0), q);
    int32_t value = 0;
    qvprotocol_param_r_get_int(0, &value);
    EXPECT_EQ(value, 7);
    delete[] reply;

    // Out of range: the device refuses, the client says so.
    qvprotocol_param_w_begin(q, msg.data(), 0, 1);
    qvprotocol_param_w_add_int(0, 99);
    EXPECT_FALSE(client->WriteParameter(q, msg.data(), qvprotocol_param_w_get_size()));
    // reply still holds the address freed above, so the refused call must set it to null.
    EXPECT_FALSE(client->ReadParameter(nullptr, reply, replyLength));
    EXPECT_EQ(reply, nullptr);
  }
}

// ----------------------------------------------------- whole upgrade

TEST_F(QVProtocolTest, UpgradeWithRestartWaitsForTheDeviceToLeaveAndComeBack) {
  // No client is opened, as UpgradeFirmware is static and connects by itself. The device returns
  // after 2000 ms, well within the 30000 ms allowed.
  Start(kNormal, {{"numbered.release_after_update", "0x0205"}, {"numbered.restart_ms", "2000"}}, false);
  Bytes image = Image(500);
  int status = 9;
  wxString error;
  ASSERT_TRUE(QVProtocolClient::UpgradeFirmware(kNormal, "Touch", image.data(), 500, status, error, &collector,
                                                &event, true, 30000));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(error, "Firmware updated");
  auto devs = bus->devices();
  ASSERT_EQ(devs.size(), 1u);
  EXPECT_EQ(devs[0]->info().release, 0x0205);
  EXPECT_EQ(Count(sim::LogEntry::Detach), 1u);
  EXPECT_EQ(Count(sim::LogEntry::Attach), 2u);
  // The device came back after the leave: the last attach follows the detach.
  const auto log = bus->log();
  uint64_t detach = 0, attach = 0;
  // Keeps the last time of each kind; the gap must be at least the 2,000,000 us of restart_ms.
  for (const auto &e : log) {
    if (e.kind == sim::LogEntry::Detach) detach = e.time_us;
    if (e.kind == sim::LogEntry::Attach) attach = e.time_us;
  }
  EXPECT_GE(attach - detach, 2000000u);
  auto &seen = collector.Drain();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().first, "Touch: Transfer data...");
}

TEST_F(QVProtocolTest, UpgradeFailuresNameTheirStep) {
  // status tells how far the upgrade got: -1 before the transfer, -99 in it, 0 when the image was
  // accepted but the restart went wrong, or else the device's own code. 100 bytes over HID need
  // two chunks, 55 + 45, so a count of 1 fails, and a return after 60000 ms exceeds the 30000
  // allowed. Without a restart the call returns true even for -2.
  struct Case {
    const char *name;
    Values values;
    bool device;
    bool restart;
    bool ok;
    int status;
    const char *error;
  } cases[] = {
      {"no device", {}, false, true, false, -1, "Unable to open device connection"},
      {"never ready", {{"numbered.ready_after", "-1"}}, true, true, false, -1,
       "Unable set device in firmware upgrade state"},
      {"transfer fails", {{"numbered.chunk_count", "1"}}, true, true, false, -99, ""},
      {"device stays on the bus", {{"numbered.restart", "0"}}, true, true, false, 0,
       "Device did not leave the bus after restart"},
      {"device gone for good", {{"numbered.restart_ms", "60000"}}, true, true, false, 0,
       "Device not detected after upgrade"},
      {"no restart: the device's verdict", {{"numbered.update_status", "0xFE"}, {"numbered.update_text", "CRC"}},
       true, false, true, -2, "CRC"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Values values = c.values;
    if (!c.device) values["start"] = "none";
    Start(kNormal, values, false);
    Bytes image = Image(100);
    int status = 42;
    wxString error = "old";
    EXPECT_EQ(QVProtocolClient::UpgradeFirmware(kNormal, "T", image.data(), 100, status, error, nullptr, nullptr,
                                                c.restart, 30000),
              c.ok);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(error, c.error);
    if (!c.restart) {
      EXPECT_EQ(Count(sim::LogEntry::Detach), 0u);
    }
  }
}

}  // namespace
