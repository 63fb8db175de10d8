// The simulated device's parameter store and query server, driven through
// the host's parameter channel (qvlink) and query module on both framings:
// descriptors in parts, reads, writes, soft keys, the guard word, refusals
// and the scenario's parameter keys.
#include <gtest/gtest.h>

#include "tests/support/sim_bed.h"

#include <cstring>
#include <map>
#include <memory>

#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_params.h"
#include "touchctl/usb/qvlink.h"
#include "touchctl/controller/qvprotocol_config.h"

using qvsim::EncValue;
using sim::ParamServer;
using sim::ParamStore;

namespace {

using Bytes = std::vector<uint8_t>;

struct Framing {
  const char *start;
  uint16_t pid;
};
const Framing kFramings[] = {{"normal", 0x008D}, {"bridge", 0x800E}};

class ParamsTest : public ::testing::Test, protected VirtualSimBed {
 protected:
  qvlink_t *link = nullptr;
  uint16_t pid = 0;

  void SetUp() override { qvprotocol_param_reset(); }
  void TearDown() override {
    qvlink_close(link);
    qvprotocol_param_reset();
    qvprotocol_param_clear_product_id();
  }

  void start(const Framing &f, const std::map<std::string, std::string> &values = {}) {
    qvlink_close(link);
    link = nullptr;
    qvprotocol_param_reset();
    start_bus(f.start, values);
    pid = f.pid;
    link = qvlink_open(TOUCH_VENDOR_ID, pid, nullptr);
    ASSERT_NE(link, nullptr);
    qvprotocol_param_set_product_id(pid);
  }
  std::shared_ptr<ParamServer> server() { return ParamServer::of(*bus->devices().at(0)); }

  // One command: set, then get. The answer payload, or nullopt when refused.
  std::optional<Bytes> exchange(uint8_t cmd, const Bytes &payload) {
    if (qvlink_set(link, cmd, static_cast<uint16_t>(payload.size()), payload.data()) < 0) return std::nullopt;
    Bytes out(256);
    int n = qvlink_get(link, cmd, out.data());
    if (n < 0) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  static Bytes guarded(std::initializer_list<uint8_t> tail, uint32_t guard = QVLINK_QUERY_GUARD) {
    Bytes b;
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(guard >> (8 * k)));
    b.insert(b.end(), tail);
    return b;
  }
  // Reads every descriptor into the host's table; returns the count, or -1.
  int fetch_all(std::vector<int> *parts_per_query = nullptr) {
    auto count = exchange(QVLINK_CMD_GET_QUERY_COUNT, guarded({}));
    if (!count || count->size() != 4) return -1;
    int n = (*count)[0] | (*count)[1] << 8;
    for (int i = 0; i < n; ++i) {
      Bytes desc;
      size_t total = 0;
      int part = 0;
      do {
        auto a = exchange(QVLINK_CMD_GET_QUERY, guarded({static_cast<uint8_t>(i), static_cast<uint8_t>(part)}));
        if (!a || a->size() <= 4 || (*a)[2] != part) return -1;
        if (part == 0) total = (*a)[0] | (*a)[1] << 8;
        size_t len = (*a)[3];
        EXPECT_EQ(a->size(), 4 + len);
        desc.insert(desc.end(), a->begin() + 4, a->begin() + 4 + static_cast<long>(len));
        ++part;
      } while (desc.size() < total);
      EXPECT_EQ(desc.size(), total);
      qvprotocol_query_t *q = qvprotocol_param_q_unpack(desc.data(), static_cast<int>(desc.size()));
      if (!q) return -1;
      qvprotocol_param_add_query(q);
      qvprotocol_param_free_query(q);
      if (parts_per_query) parts_per_query->push_back(part);
    }
    return n;
  }
  // Reads a parameter; the answer is left in the reader cursor. Returns the
  // table query named by the answer (null when none).
  qvprotocol_query_t *read_param(uint32_t id, Bytes *keep) {
    qvprotocol_query_t *q = qvprotocol_param_find_query(0, id);
    if (!q) return nullptr;
    uint8_t req[16];
    int n = qvprotocol_param_w_id_request(q, req);
    auto a = exchange(QVLINK_CMD_READ_PARAMETER, Bytes(req, req + n));
    if (!a) return nullptr;
    *keep = *a;
    return qvprotocol_param_r_begin(keep->data(), static_cast<int>(keep->size()), 0);
  }
};

TEST_F(ParamsTest, DescriptorsArriveInPartsAndUnpack) {
  for (const Framing &f : kFramings) {
    SCOPED_TRACE(f.start);
    // A long description makes a descriptor of more than one part.
    start(f, {{"params.q.60.name", "Long one"},
              {"params.q.60.types", "ivsf"},
              {"params.q.60.description", std::string(120, 'd')},
              {"params.q.60.sub_names", "count;x,y;label;scale"},
              {"params.q.60.sub_descriptions", std::string(100, 'e')},
              {"params.q.60.ranges", "0:9;-;-;-"},
              {"params.q.60.flags", "0x02"},
              {"params.q.60.list_id", "3"}});
    std::vector<int> parts;
    const int n = fetch_all(&parts);
    ASSERT_EQ(n, static_cast<int>(server()->store().entries().size()));
    ASSERT_EQ(qvprotocol_param_get_nbr_queries(), n);
    // Every store entry is in the table with its texts.
    for (const auto &e : server()->store().entries()) {
      qvprotocol_query_t *q = qvprotocol_param_find_query(0, e.query.id);
      ASSERT_NE(q, nullptr) << int(e.query.id);
      EXPECT_EQ(std::string(q->name), e.query.name);
      EXPECT_EQ(std::string(q->types), e.types());
    }
    qvprotocol_query_t *q = qvprotocol_param_find_query(2, 60);  // production category
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->list_id, 3u);
    EXPECT_TRUE(q->sub_params[0].has_range);
    EXPECT_EQ(q->sub_params[0].max, 9);
    char *name = qvprotocol_param_get_vector_part_name(q, q->sub_param_names, 1, 0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "y");
    free(name);
    // 300-odd bytes: parts of 55 over a 64-byte report, 2 over bulk.
    const int last = parts.back();
    EXPECT_EQ(last, std::string(f.start) == "bridge" ? 2 : 6);
  }
}

TEST_F(ParamsTest, PartSizeFromScenario) {
  start(kFramings[1], {{"params.part_size", "10"}});
  std::vector<int> parts;
  ASSERT_GT(fetch_all(&parts), 0);
  auto desc = server()->descriptor(0);
  EXPECT_EQ(parts[0], static_cast<int>((desc.size() + 9) / 10));
}

TEST_F(ParamsTest, GuardWordAndBadRequestsAreRefused) {
  start(kFramings[0]);
  struct Case {
    uint8_t cmd;
    Bytes payload;
  } cases[] = {
      {QVLINK_CMD_GET_QUERY_COUNT, guarded({}, QVLINK_QUERY_GUARD ^ 1)},
      {QVLINK_CMD_GET_QUERY_COUNT, Bytes{1, 2}},
      {QVLINK_CMD_GET_QUERY, guarded({0, 0}, 0)},
      {QVLINK_CMD_GET_QUERY, guarded({0})},
      {QVLINK_CMD_GET_QUERY, guarded({200, 0})},  // no such index
      {QVLINK_CMD_GET_QUERY, guarded({0, 9})},    // no such part
      {QVLINK_CMD_READ_PARAMETER, Bytes{}},
      {QVLINK_CMD_WRITE_PARAMETER, Bytes{}},
      {QVLINK_CMD_SET_QUERY_VERSION, Bytes{0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.cmd));
    EXPECT_FALSE(exchange(c.cmd, c.payload).has_value());
  }
  // A command the device does not know is answered with the echo 0xEE.
  ASSERT_EQ(qvlink_set(link, 99, 0, nullptr), 0);
  EXPECT_EQ(qvlink_get(link, 99, nullptr), -1);
  EXPECT_EQ(qvlink_get(link, sim::kParamUnsupportedEcho, nullptr), -1);  // status set too
  EXPECT_EQ(server()->read().echo, sim::kParamUnsupportedEcho);
}

TEST_F(ParamsTest, QueryVersions) {
  start(kFramings[1], {{"params.query_version", "3"}});
  auto v = exchange(QVLINK_CMD_GET_QUERY_VERSION, {});
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, Bytes({3, 0, 0, 0}));
  auto s = exchange(QVLINK_CMD_SET_QUERY_VERSION, Bytes{2, 0, 0, 0});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 4u);
  EXPECT_EQ(server()->host_query_version(), 2u);
  bus->set_value("params.unsupported", "16,17");
  EXPECT_FALSE(exchange(QVLINK_CMD_GET_QUERY_VERSION, {}));
  EXPECT_EQ(server()->read().echo, 0xEE);
}

TEST_F(ParamsTest, ReadsAndWritesValues) {
  for (const Framing &f : kFramings) {
    SCOPED_TRACE(f.start);
    start(f, {{"params.q.50.types", "isvf"}, {"params.q.50.values", "-7;hello;3,-4;2.5"},
              {"params.q.50.ranges", "-10:10;-;-;-"}});
    ASSERT_GT(fetch_all(), 0);
    Bytes answer;
    ASSERT_NE(read_param(50, &answer), nullptr);
    EXPECT_TRUE(qvprotocol_param_r_get_status());
    int32_t i = 0, v[2] = {0, 0};
    float fl = 0;
    char *s = nullptr;
    qvprotocol_param_r_get_int(0, &i);
    int len = qvprotocol_param_r_get_str(1, &s);
    ASSERT_EQ(len, 5);
    EXPECT_EQ(std::string(s, 5), "hello");
    qvprotocol_param_r_get_vector(2, v);
    qvprotocol_param_r_get_float(3, &fl);
    EXPECT_EQ(i, -7);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], -4);
    EXPECT_FLOAT_EQ(fl, 2.5f);

    // Write new values; the answer names the query in set-acknowledge mode.
    qvprotocol_query_t *q = qvprotocol_param_find_query(0, 50);
    Bytes msg(static_cast<size_t>(qvprotocol_param_w_get_max_size(q)));
    qvprotocol_param_w_begin(q, msg.data(), 0, 1);
    qvprotocol_param_w_add_int(0, 9);
    qvprotocol_param_w_add_str(1, "ab", 2);
    qvprotocol_param_w_add_vector(2, 1, 2);
    qvprotocol_param_w_add_float(3, -1.5f);
    msg.resize(static_cast<size_t>(qvprotocol_param_w_get_size()));
    auto ack = exchange(QVLINK_CMD_WRITE_PARAMETER, msg);
    ASSERT_TRUE(ack);
    qvprotocol_query_t *named = qvprotocol_param_r_begin(ack->data(), static_cast<int>(ack->size()), 1);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->id, 50u);
    EXPECT_EQ(ParamStore::format_values(server()->store().find(50)->values), "9;ab;1,2;-1.5");

    // Out of range: refused, value kept.
    qvprotocol_param_w_begin(q, msg.data(), 0, 1);
    qvprotocol_param_w_add_int(0, 11);
    qvprotocol_param_w_add_str(1, "x", 1);
    qvprotocol_param_w_add_vector(2, 0, 0);
    qvprotocol_param_w_add_float(3, 0);
    msg.resize(static_cast<size_t>(qvprotocol_param_w_get_size()));
    EXPECT_FALSE(exchange(QVLINK_CMD_WRITE_PARAMETER, msg));
    EXPECT_EQ(server()->store().find(50)->values[0].i, 9);
  }
}

TEST_F(ParamsTest, StatusZeroAnswersCarryNoValues) {
  start(kFramings[0], {{"params.q.4.status", "0"}});
  ASSERT_GT(fetch_all(), 0);
  Bytes answer;
  ASSERT_NE(read_param(4, &answer), nullptr);
  EXPECT_FALSE(qvprotocol_param_r_get_status());
  EXPECT_EQ(answer.size(), 2u);
}

TEST_F(ParamsTest, SoftKeysOneKeyPerRequest) {
  start(kFramings[1], {{"params.soft_key.0", "1;2;3;4;5,6;7,8"},
                       {"params.soft_key.1", "11;12;13;14;15,16;17,18"},
                       {"params.soft_key.2", "21;22;23;24;25,26;27,28"}});
  ASSERT_GT(fetch_all(), 0);
  Bytes answer;
  ASSERT_NE(read_param(8, &answer), nullptr);
  int32_t count = 0;
  qvprotocol_param_r_get_int(0, &count);
  EXPECT_EQ(count, 3);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    ASSERT_NE(read_param(9, &answer), nullptr);
    if (k == 3) {
      EXPECT_FALSE(qvprotocol_param_r_get_status());  // past the last key
      break;
    }
    EXPECT_TRUE(qvprotocol_param_r_get_status());
    int32_t a = 0, v[2];
    qvprotocol_param_r_get_int(0, &a);
    EXPECT_EQ(a, 1 + 10 * k);
    for (int s = 1; s < 4; ++s) qvprotocol_param_r_get_int(s, &a);
    EXPECT_EQ(a, 4 + 10 * k);
    qvprotocol_param_r_get_vector(4, v);
    qvprotocol_param_r_get_vector(5, v);
    EXPECT_EQ(v[1], 8 + 10 * k);
  }
  // Query 8 starts the keys again.
  ASSERT_NE(read_param(8, &answer), nullptr);
  ASSERT_NE(read_param(9, &answer), nullptr);
  int32_t a = 0;
  qvprotocol_param_r_get_int(0, &a);
  EXPECT_EQ(a, 1);
}

TEST_F(ParamsTest, KeyFollowsScenario) {
  // Scrambled for another product id: the host's own key cannot unpack it.
  start(kFramings[1], {{"params.key", "42"}});
  EXPECT_EQ(server()->key(), 42);
  auto desc = server()->descriptor(0);
  Bytes copy = desc;
  qvprotocol_param_set_product_id(42);
  qvprotocol_query_t *q = qvprotocol_param_q_unpack(copy.data(), static_cast<int>(copy.size()));
  ASSERT_NE(q, nullptr);
  qvprotocol_param_free_query(q);
  // -1: in the clear.
  start(kFramings[0], {{"params.key", "-1"}});
  qvprotocol_param_clear_product_id();
  ASSERT_GT(fetch_all(), 0);
}

TEST(ParamStoreTest, ScenarioKeys) {
  sim::Scenario sc;
  sc.set("params.defaults", "0");
  sc.set("params.q.5.types", "iv");
  sc.set("params.q.5.values", "1;2,3");
  sc.set("params.q.5.name", "Five");
  sc.set("params.q.6.types", "i");
  sc.set("params.q.6.values", "nope");
  sc.set("params.q.300.name", "too big");
  sc.set("params.soft_key_count", "200");
  std::string error;
  ParamStore s = ParamStore::from_scenario(sc, &error);
  ASSERT_EQ(s.entries().size(), 2u);
  EXPECT_EQ(s.find(5)->query.name, "Five");
  EXPECT_EQ(ParamStore::format_values(s.find(5)->values), "1;2,3");
  EXPECT_EQ(ParamStore::format_values(s.find(6)->values), "0");
  EXPECT_NE(error.find("params.q.6.values"), std::string::npos);
  EXPECT_NE(error.find("params.q.300.name"), std::string::npos);
  EXPECT_EQ(s.soft_key_count, 200);

  // The station's offsets in millimetres where the store keeps 1/256 mm: the
  // value is refused and reads as zeros, not as the built-in set 1 (the
  // touch area, 310 x 174 mm) that the station's set replaces.
  sim::Scenario station;
  ASSERT_TRUE(sim::Scenario::builtin("station", &station));
  station.set("params.q.1.values", "1.5,-0.25");
  std::string stationError;
  ParamStore st = ParamStore::from_scenario(station, &stationError);
  EXPECT_EQ(ParamStore::format_values(st.find(1)->values), "0,0");
  EXPECT_NE(stationError.find("params.q.1.values"), std::string::npos);
  station.set("params.q.1.values", "384,-64");
  EXPECT_EQ(ParamStore::format_values(ParamStore::from_scenario(station).find(1)->values), "384,-64");

  sim::Scenario sc2;
  sc2.set("params.q.4.remove", "1");
  sc2.set("params.soft_key.0", "1;2;3;4;5,6;7,8");
  ParamStore b = ParamStore::from_scenario(sc2);
  EXPECT_EQ(b.find(4), nullptr);
  ASSERT_NE(b.find(2), nullptr);
  EXPECT_EQ(b.find(sim::kSoftKeyCountQuery)->values[0].i, 1);
  // Value texts round trip.
  std::vector<EncValue> v;
  ASSERT_TRUE(ParamStore::parse_values("ifsv", "-3;0.25;a b;-1,2", &v));
  EXPECT_EQ(ParamStore::format_values(v), "-3;0.25;a b;-1,2");
  EXPECT_FALSE(ParamStore::parse_values("ii", "1", &v));
  EXPECT_FALSE(ParamStore::parse_values("v", "1", &v));
}

// The host takes at most 127 bytes of a descriptor text: a scenario text
// beyond that is refused with a line naming its key, and the set keeps what
// it had, so that every descriptor the device serves can be sent.
TEST(ParamStoreTest, DescriptorTextsTheHostCannotTakeAreRefused) {
  struct Case {
    const char *field;
    std::string text;
    size_t length;  // of the text as it travels
    bool taken;
  } cases[] = {
      {"name", std::string(127, 'n'), 127, true},
      {"name", std::string(128, 'n'), 128, false},
      {"description", std::string(127, 'd'), 127, true},
      {"description", std::string(300, 'd'), 300, false},
      {"types", std::string(128, 'i'), 128, false},
      // Three sub-parameters: their texts travel joined by separators.
      {"sub_names", std::string(123, 's'), 127, true},
      {"sub_names", std::string(124, 's'), 128, false},
      {"sub_descriptions", "a;b;" + std::string(200, 'c'), 204, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.field) + " of " + std::to_string(c.text.size()));
    const std::string key = std::string("params.q.70.") + c.field;
    sim::Scenario sc;
    sc.set("params.defaults", "0");
    if (std::string(c.field) != "types") sc.set("params.q.70.types", "iii");
    sc.set(key, c.text);
    std::string error;
    const ParamStore s = ParamStore::from_scenario(sc, &error);
    const sim::ParamEntry *e = s.find(70);
    ASSERT_NE(e, nullptr);
    if (c.taken) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error, key + ": text of " + std::to_string(c.length) + " bytes, the host takes at most 127");
    }
    const std::string field = c.field;
    const std::string now = field == "name"          ? e->query.name
                            : field == "description" ? e->query.description
                            : field == "types"       ? e->types()
                                                     : qvsim::enc_sub_text(e->query.params, field == "sub_descriptions");
    EXPECT_EQ(now.size() == c.length, c.taken);
    EXPECT_LE(now.size(), 127u);
    EXPECT_NO_THROW(qvsim::enc_descriptor(e->query));
  }
}

// The sub-parameters' names and descriptions travel as one text each, joined
// by separators, so new types on a set whose sub-parameters have texts (the
// built-in set 2 names its one "value") lengthen them: what the host must take
// whole is each text as the device serves it. One that would not fit is
// refused when the scenario is read, with a line naming the key, and the set
// keeps what it had.
TEST(ParamStoreTest, TextsAreCheckedAsTheDeviceServesThem) {
  struct Case {
    std::map<std::string, std::string> keys;
    std::string error;    // empty: taken
    std::string types;    // set 2's afterwards
    size_t names_length;  // of its sub-name text as served
  } cases[] = {
      {{{"params.q.2.types", std::string(127, 'i')}},
       "params.q.2.types: sub-name text of 257 bytes, the host takes at most 127",
       "i",
       5},
      {{{"params.q.2.types", std::string(62, 'i')}}, "", std::string(62, 'i'), 127},
      {{{"params.q.2.types", std::string(63, 'i')}},
       "params.q.2.types: sub-name text of 129 bytes, the host takes at most 127",
       "i",
       5},
      // With the names given, the text of those names is what is served.
      {{{"params.q.2.types", std::string(100, 'i')}, {"params.q.2.sub_names", ""}}, "", std::string(100, 'i'), 0},
      {{{"params.q.2.types", std::string(60, 'i')}, {"params.q.2.sub_names", std::string(10, 'n')}},
       "params.q.2.sub_names: text of 128 bytes, the host takes at most 127",
       std::string(60, 'i'),
       123},
      // Names that fit only the set's one field go onto it when the types are refused.
      {{{"params.q.2.types", std::string(127, 'i')}, {"params.q.2.sub_names", std::string(124, 's')}},
       "params.q.2.types: sub-name text of 257 bytes, the host takes at most 127",
       "i",
       124},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &c - cases);
    sim::Scenario sc;
    for (const auto &[key, value] : c.keys) sc.set(key, value);
    std::string error;
    const ParamStore s = ParamStore::from_scenario(sc, &error);
    EXPECT_EQ(error, c.error);
    const sim::ParamEntry *e = s.find(2);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->types(), c.types);
    EXPECT_EQ(qvsim::enc_sub_text(e->query.params, false).size(), c.names_length);
    EXPECT_LE(qvsim::enc_sub_text(e->query.params, true).size(), 127u);
    EXPECT_NO_THROW(qvsim::enc_descriptor(e->query));
  }
}

}  // namespace
