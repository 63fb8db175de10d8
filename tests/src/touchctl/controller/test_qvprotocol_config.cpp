/*
 * Checks the parameter protocol against a separately written device-side encoder: descriptors are
 * unpacked into queries, queries are put in a table, and messages are written and read by the
 * types of the query found there. The table, the product id used as scrambling key, and the
 * writer's and reader's positions are state shared between calls. So a test sets the product id
 * before it scrambles, adds a query before it looks one up, and calls a begin function before
 * adding or getting values. Without a product id data stays in the clear, which many tests use to
 * compare plain bytes.
 */
#include "touchctl/controller/qvprotocol_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/qvprotocol_encoder.h"
#include "tests/support/capture_log.h"
#include "tests/support/touchctl_objects.h"

using qvsim::EncQuery;
using qvsim::EncStream;
using qvsim::EncSubParam;
using qvsim::EncValue;

namespace {

using Bytes = std::vector<uint8_t>;

using QueryPtr = std::unique_ptr<qvprotocol_query_t, FreeWith<qvprotocol_param_free_query>>;
using Text = std::unique_ptr<char, FreeWith<free>>;

// Gives a null text a visible form, so that "absent" and "empty" stay distinct in a comparison.
std::string str(const Text &t) { return t ? std::string(t.get()) : std::string("<null>"); }

// name2 is the name of a vector's second component, so it is of use for type 'v' only.
EncSubParam sub(char type, std::string name = "", std::string name2 = "") {
  EncSubParam p;
  p.type = type;
  p.name = std::move(name);
  p.name2 = std::move(name2);
  return p;
}

// A descriptor with every field in use.
EncQuery full_query() {
  EncQuery q;
  q.id = 23;
  q.list_id = 5;
  q.flags = QVPROTOCOL_FLAG_PRODUCTION;
  q.description = "Touch sensitivity";
  q.name = "sensitivity";
  q.params = {sub('i', "gain"), sub('f', "level"), sub('s', "label"), sub('v', "x", "y")};
  // Only the first sub-parameter has a range and only the second a description, so the unpacked
  // query must also show how missing ones look.
  q.params[0].has_range = true;
  q.params[0].min = -5;
  q.params[0].max = 1000;
  q.params[1].description = "dB";
  return q;
}

// A table query made from an encoder descriptor.
void add_table_query(const EncQuery &q) {
  // Left unscrambled, because the v0 unpacker takes plain bytes. The table keeps its own copy, so
  // the unpacked query may be freed on return. A failed ASSERT leaves this helper only; the
  // calling test goes on.
  Bytes d = qvsim::enc_descriptor(q);
  QueryPtr u(qvprotocol_param_q_unpack_v0(d.data(), static_cast<int>(d.size())));
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(qvprotocol_param_add_query(u.get()), 0);
}

// Builds one unnamed sub-parameter per letter: "isv" gives an integer, a string and a vector.
EncQuery typed_query(uint8_t id, const std::string &types) {
  EncQuery q;
  q.id = id;
  q.name = "q" + std::to_string(id);
  for (char t : types) q.params.push_back(sub(t));
  return q;
}

// Table and product id are cleared by separate calls, and a reset alone keeps the id. Both are
// needed, or a key set by one test would scramble the messages of the next.
class QvProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    qvprotocol_param_reset();
    qvprotocol_param_clear_product_id();
  }
  void TearDown() override {
    qvprotocol_param_reset();
    qvprotocol_param_clear_product_id();
  }
};

// --- scrambling ---------------------------------------------------------------

Bytes pattern(size_t n) {
  // Yields the same bytes for the same length (11, 48, 85 and so on), so a second call serves as
  // the untouched original.
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
  return b;
}

// Pairs the seed the tested code uses with the encoder's name for the same stream.
struct StreamKind {
  uint32_t seed;
  EncStream kind;
};
const StreamKind kKinds[] = {{QVPROTOCOL_SEED_REQUEST, EncStream::Request},
                             {QVPROTOCOL_SEED_MESSAGE, EncStream::Message},
                             {QVPROTOCOL_SEED_DESCRIPTOR, EncStream::Descriptor}};

TEST_F(QvProtocol, ScrambleRoundTripsAndAgreesWithTheDevice) {
  qvprotocol_param_set_product_id(0x008D);
  for (const StreamKind &k : kKinds) {
    // Lengths below, at and just above four bytes, and a long one, so whole and partial groups of
    // four are both covered.
    for (size_t n : {1u, 2u, 4u, 5u, 9u, 70u}) {
      SCOPED_TRACE("kind " + std::to_string(k.seed) + " length " + std::to_string(n));
      const Bytes plain = pattern(n);
      Bytes b = plain;
      // Works in place; the last argument is 1 to scramble and 0 to undo it.
      qvprotocol_scramble(b.data(), b.size(), k.seed, 1);
      EXPECT_NE(b, plain);
      // The device's separately written scrambler produces the same bytes.
      Bytes dev = plain;
      qvsim::enc_scramble(dev, k.kind, 0x008D, true);
      EXPECT_EQ(b, dev);
      // Undoing works only because each call begins the stream again from seed and key instead of
      // carrying on where the last one ended.
      qvprotocol_scramble(b.data(), b.size(), k.seed, 0);
      EXPECT_EQ(b, plain);
    }
  }
}

TEST_F(QvProtocol, KeysAndKindsGiveDifferentStreams) {
  const Bytes plain = pattern(9);
  // Three copies of one text: a and b differ in the seed, a and c in the product id.
  Bytes a = plain, b = plain, c = plain;
  qvprotocol_param_set_product_id(0x008D);
  qvprotocol_scramble(a.data(), a.size(), QVPROTOCOL_SEED_MESSAGE, 1);
  qvprotocol_scramble(b.data(), b.size(), QVPROTOCOL_SEED_REQUEST, 1);
  qvprotocol_param_set_product_id(42);
  qvprotocol_scramble(c.data(), c.size(), QVPROTOCOL_SEED_MESSAGE, 1);
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  // Descrambling with the wrong key does not give the data back.
  qvprotocol_scramble(a.data(), a.size(), QVPROTOCOL_SEED_MESSAGE, 0);
  // a was scrambled under 0x008D, but the product id has been 42 since c was made.
  EXPECT_NE(a, plain);
}

TEST_F(QvProtocol, NoProductIdLeavesDataUnchanged) {
  // -1 is the answer for "no product id set"; scrambling is then a no-op for each kind of stream.
  EXPECT_EQ(qvprotocol_param_get_key(), -1);
  for (const StreamKind &k : kKinds) {
    Bytes b = pattern(9);
    qvprotocol_scramble(b.data(), b.size(), k.seed, 1);
    EXPECT_EQ(b, pattern(9));
  }
}

TEST_F(QvProtocol, ScramblingWorksAfterResetKeepsTheKey) {
  qvprotocol_param_set_product_id(0x008D);
  qvprotocol_param_reset();  // generator gone, key stays
  EXPECT_EQ(qvprotocol_param_get_key(), 0x008D);
  Bytes b = pattern(9), dev = pattern(9);
  // The reset dropped the generator, so this call has to set it up again from the key that was
  // kept.
  qvprotocol_scramble(b.data(), b.size(), QVPROTOCOL_SEED_MESSAGE, 1);
  qvsim::enc_scramble(dev, EncStream::Message, 0x008D, true);
  EXPECT_EQ(b, dev);
}

// --- descriptors ----------------------------------------------------------------

TEST_F(QvProtocol, UnpacksAScrambledDescriptor) {
  // The unpacker descrambles with the current product id, so the id must be in place first and
  // match the one the encoder used.
  qvprotocol_param_set_product_id(0x008D);
  Bytes d = qvsim::enc_descriptor_scrambled(full_query(), 0x008D);
  QueryPtr q(qvprotocol_param_q_unpack(d.data(), static_cast<int>(d.size())));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->id, 23u);
  EXPECT_EQ(q->list_id, 5u);
  EXPECT_EQ(q->flags, QVPROTOCOL_FLAG_PRODUCTION);
  EXPECT_EQ(q->reserved, 0);
  EXPECT_STREQ(q->description, "Touch sensitivity");
  EXPECT_STREQ(q->name, "sensitivity");
  ASSERT_EQ(q->nbr_sub_params, 4);
  EXPECT_STREQ(q->types, "ifsv");
  // 0x1D separates the sub-parameters, and 0x1F the two components of the vector.
  EXPECT_STREQ(q->sub_param_names, "gain\x1D" "level\x1D" "label\x1Dx\x1Fy");
  // 0x1E stands for a missing text, so only the second entry has one. The literal is split before
  // dB because a hex escape takes in all hex digits that follow, and d is one.
  EXPECT_STREQ(q->sub_param_descriptions, "\x1E\x1D" "dB\x1D\x1E\x1D\x1E");
  EXPECT_TRUE(q->sub_params[0].has_range);
  EXPECT_EQ(q->sub_params[0].min, -5);
  EXPECT_EQ(q->sub_params[0].max, 1000);
  EXPECT_FALSE(q->sub_params[1].has_range);
}

TEST_F(QvProtocol, DescriptorWithTheWrongKeyIsRefused) {
  qvprotocol_param_set_product_id(0x800E);
  Bytes d = qvsim::enc_descriptor_scrambled(full_query(), 42);
  CaptureLog log;
  QueryPtr q(qvprotocol_param_q_unpack(d.data(), static_cast<int>(d.size())));
  // Descrambled with the wrong key the version byte is not 0.
  EXPECT_EQ(q, nullptr);
  // The same descriptor is accepted once the keys agree, so the refusal above was due to the key
  // and not to the content.
  qvprotocol_param_set_product_id(42);
  Bytes again = qvsim::enc_descriptor_scrambled(full_query(), 42);
  QueryPtr ok(qvprotocol_param_q_unpack(again.data(), static_cast<int>(again.size())));
  EXPECT_NE(ok, nullptr);
}

TEST_F(QvProtocol, NoSubParameterTextsGiveNull) {
  EncQuery e = typed_query(3, "ii");
  e.description = "";
  Bytes d = qvsim::enc_descriptor(e);
  QueryPtr q(qvprotocol_param_q_unpack_v0(d.data(), static_cast<int>(d.size())));
  ASSERT_NE(q, nullptr);
  // An empty description is an empty string, whereas the sub-parameter texts, when none is given,
  // are null; code that uses them has to check.
  EXPECT_STREQ(q->description, "");
  EXPECT_EQ(q->sub_param_names, nullptr);
  EXPECT_EQ(q->sub_param_descriptions, nullptr);
}

TEST_F(QvProtocol, TextsStopAtAnEarlierNul) {
  EncQuery e = typed_query(3, "i");
  // The explicit length is needed, since the constructor would otherwise stop at the NUL and never
  // store "cd".
  e.name = std::string("ab\0cd", 5);
  e.params[0].type = 'i';
  Bytes d = qvsim::enc_descriptor(e);
  QueryPtr q(qvprotocol_param_q_unpack_v0(d.data(), static_cast<int>(d.size())));
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q->name, "ab");
}

TEST_F(QvProtocol, DescriptorCutShortAtAnyFieldIsRefused) {
  const Bytes d = qvsim::enc_descriptor(full_query());
  // Tries every length short of the full one, so each field gets cut at each of its bytes, and no
  // partly filled query may come back.
  for (size_t n = 0; n < d.size(); ++n) {
    // An exact-size copy, so any read past the end is caught.
    std::unique_ptr<uint8_t[]> cut(new uint8_t[n ? n : 1]);
    // For length 0 one byte is allocated but not filled, so the unpacker still gets a valid
    // pointer.
    memcpy(cut.get(), d.data(), n);
    QueryPtr q(qvprotocol_param_q_unpack_v0(cut.get(), static_cast<int>(n)));
    EXPECT_EQ(q, nullptr) << "length " << n;
  }
  QueryPtr whole(qvprotocol_param_q_unpack_v0(d.data(), static_cast<int>(d.size())));
  EXPECT_NE(whole, nullptr);
}

TEST_F(QvProtocol, MalformedDescriptorsAreRefused) {
  struct Case {
    const char *what;
    // Alters a fresh full_query(), so each case departs from a valid descriptor in one respect.
    void (*change)(EncQuery &);
    // The limit is 127 for the description, the joined sub-parameter texts and the number of
    // sub-parameters. The query's name may be longer here; the table cuts it later.
    bool accepted;
  };
  const Case cases[] = {
      {"description of 127", [](EncQuery &q) { q.description = std::string(127, 'd'); }, true},
      {"description of 128", [](EncQuery &q) { q.description = std::string(128, 'd'); }, false},
      {"name of 200", [](EncQuery &q) { q.name = std::string(200, 'n'); }, true},
      {"127 sub-parameters", [](EncQuery &q) { q.params.assign(127, sub('i')); }, true},
      {"128 sub-parameters", [](EncQuery &q) { q.params.assign(128, sub('i')); }, false},
      {"names of 128", [](EncQuery &q) { q.sub_names_raw = std::string(128, 'a'); }, false},
      {"descriptions of 128", [](EncQuery &q) { q.sub_descriptions_raw = std::string(128, 'a'); }, false},
      {"descriptions of 127", [](EncQuery &q) { q.sub_descriptions_raw = std::string(127, 'a'); }, true},
  };
  for (const Case &c : cases) {
    EncQuery e = full_query();
    c.change(e);
    Bytes d = qvsim::enc_descriptor(e);
    QueryPtr q(qvprotocol_param_q_unpack_v0(d.data(), static_cast<int>(d.size())));
    EXPECT_EQ(q != nullptr, c.accepted) << c.what;
  }
}

TEST_F(QvProtocol, StringRunningPastTheEndIsRefused) {
  Bytes d = qvsim::enc_descriptor(full_query());
  // The text would begin at byte 5 and need 120 more, 125 in all, while only 60 bytes are passed.
  d[4] = 120;  // description length beyond what follows
  d.resize(60);
  QueryPtr q(qvprotocol_param_q_unpack_v0(d.data(), static_cast<int>(d.size())));
  EXPECT_EQ(q, nullptr);
}

TEST_F(QvProtocol, OtherVersionIsRefusedWithItsMessage) {
  EncQuery e = full_query();
  e.version = 1;
  Bytes d = qvsim::enc_descriptor(e);
  CaptureLog log;
  QueryPtr q(qvprotocol_param_q_unpack_v0(d.data(), static_cast<int>(d.size())));
  EXPECT_EQ(q, nullptr);
  EXPECT_TRUE(log.contains("qvprotocol_param_q_unpack_v0:")) << log.text();
  EXPECT_TRUE(log.contains("Unsupported query version 1 (0x01)\n")) << log.text();

  // The version byte lies within a descriptor of two bytes or more and is
  // judged before the length: a short descriptor of another version is named.
  for (int length = 1; length <= 5; length++) {
    SCOPED_TRACE(length);
    Bytes shortd(d.begin(), d.begin() + length);
    // A new log for each length, so a message from the previous round cannot satisfy the check.
    CaptureLog short_log;
    // No product id is set, so this entry point leaves the bytes as they are and the version byte
    // reads 1.
    QueryPtr none(qvprotocol_param_q_unpack(shortd.data(), length));
    EXPECT_EQ(none, nullptr);
    // One byte is too short to hold the version, so that refusal must not name one; from two bytes
    // on it must.
    EXPECT_EQ(short_log.contains("Unsupported query version 1 (0x01)\n"), length >= 2) << short_log.text();
  }
}

// --- table ------------------------------------------------------------------------

TEST_F(QvProtocol, TableHoldsAtMost256) {
  EncQuery e = typed_query(1, "i");
  Bytes d = qvsim::enc_descriptor(e);
  QueryPtr q(qvprotocol_param_q_unpack_v0(d.data(), static_cast<int>(d.size())));
  ASSERT_NE(q, nullptr);
  // The same query is added each time: the table does not refuse a repeated id.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(qvprotocol_param_add_query(q.get()), 0);
  CaptureLog log;
  EXPECT_EQ(qvprotocol_param_add_query(q.get()), -1);
  EXPECT_TRUE(log.contains("Cannot add more queries 256\n")) << log.text();
  // The refused 257th query must leave the count as it was.
  EXPECT_EQ(qvprotocol_param_get_nbr_queries(), 256);
  qvprotocol_param_reset();
  EXPECT_EQ(qvprotocol_param_get_nbr_queries(), 0);
  EXPECT_EQ(qvprotocol_param_find_query(0, 1), nullptr);
}

TEST_F(QvProtocol, TableTextsAreCutTo127) {
  std::string long_text(200, 'n');
  char types[] = "iiiiii";  // longer than the count
  // Two entries for nbr_sub_params of 2: the count, not the six letters in types, says how many
  // exist.
  qvprotocol_sub_param_t subs[2] = {{true, 1, 2}, {false, 0, 0}};
  qvprotocol_query_t q{};
  q.id = 9;
  q.name = long_text.data();
  q.description = long_text.data();
  q.sub_param_names = long_text.data();
  q.sub_param_descriptions = nullptr;
  q.types = types;
  q.nbr_sub_params = 2;
  q.sub_params = subs;
  ASSERT_EQ(qvprotocol_param_add_query(&q), 0);
  qvprotocol_query_t *e = qvprotocol_param_find_query(0, 9);
  ASSERT_NE(e, nullptr);
  // The table holds a copy, so the caller's query and its texts may go away afterwards.
  EXPECT_NE(e, &q);
  EXPECT_EQ(strlen(e->name), 127u);
  EXPECT_EQ(strlen(e->description), 127u);
  EXPECT_EQ(strlen(e->sub_param_names), 127u);
  // A null text stays null and is not turned into an empty one.
  EXPECT_EQ(e->sub_param_descriptions, nullptr);
  // Cut to the two sub-parameters the count allows, which keeps types and sub_params in step.
  EXPECT_STREQ(e->types, "ii");
  EXPECT_TRUE(e->sub_params[0].has_range);
  EXPECT_EQ(e->sub_params[0].max, 2);
}

// Ids need to be unique only within a category: two queries share id 7 and are told apart by their
// flags.
TEST_F(QvProtocol, FindByIdAndCategory) {
  EncQuery plain = typed_query(7, "i");
  EncQuery production = typed_query(7, "f");
  production.flags = QVPROTOCOL_FLAG_PRODUCTION;
  EncQuery customer = typed_query(8, "i");
  customer.flags = QVPROTOCOL_FLAG_CUSTOMER;
  add_table_query(plain);
  add_table_query(production);
  add_table_query(customer);
  struct Case {
    // 0 finds the query without flags, 2 the production one and 3 the customer one; a category
    // without queries, such as 40, finds nothing.
    int category;
    uint32_t id;
    const char *types;  // null: not found
  } cases[] = {{0, 7, "i"}, {2, 7, "f"}, {3, 7, nullptr}, {3, 8, "i"}, {2, 8, nullptr},
               {0, 0, nullptr}, {0, 99, nullptr}, {40, 7, nullptr}};
  for (const Case &c : cases) {
    qvprotocol_query_t *q = qvprotocol_param_find_query(c.category, c.id);
    if (!c.types) {
      EXPECT_EQ(q, nullptr) << c.category << "/" << c.id;
    } else {
      ASSERT_NE(q, nullptr) << c.category << "/" << c.id;
      EXPECT_STREQ(q->types, c.types);
    }
  }
}

// --- sub-parameter texts -----------------------------------------------------------

TEST_F(QvProtocol, SubParameterAndVectorPartNames) {
  char types[] = "iiv";
  // Three entries: "gain", the 0x1E mark for a missing name, and a vector's pair "x" and "y".
  char names[] = "gain\x1D\x1E\x1Dx\x1Fy";
  qvprotocol_query_t q{};
  q.types = types;
  q.nbr_sub_params = 3;
  EXPECT_EQ(str(Text(qvprotocol_param_get_sub_name(&q, names, 0))), "gain");
  // The mark for a missing name comes back as null, not as a one-character text.
  EXPECT_EQ(str(Text(qvprotocol_param_get_sub_name(&q, names, 1))), "<null>");
  // For a vector the whole pair is returned with its separator; splitting it is left to
  // qvprotocol_param_get_vector_part_name().
  EXPECT_EQ(str(Text(qvprotocol_param_get_sub_name(&q, names, 2))), "x\x1Fy");
  // Index 3 is past the last sub-parameter and gives null.
  EXPECT_EQ(str(Text(qvprotocol_param_get_sub_name(&q, names, 3))), "<null>");
  EXPECT_EQ(str(Text(qvprotocol_param_get_sub_name(&q, nullptr, 0))), "<null>");
  // The last argument asks for the first component when 1 and for the second when 0.
  EXPECT_EQ(str(Text(qvprotocol_param_get_vector_part_name(&q, names, 2, 1))), "x");
  EXPECT_EQ(str(Text(qvprotocol_param_get_vector_part_name(&q, names, 2, 0))), "y");
  EXPECT_EQ(str(Text(qvprotocol_param_get_vector_part_name(&q, nullptr, 2, 1))), "<null>");
}

TEST_F(QvProtocol, VectorNamesAfterAnotherVector) {
  // With a vector on either side of the integer, finding entry 2 means stepping over a pair first;
  // a separator mistaken for another would yield the wrong name.
  EncQuery e = typed_query(4, "viv");
  e.params[0].name = "a";
  e.params[0].name2 = "b";
  e.params[1].name = "n";
  e.params[2].name = "c";  // second component missing
  add_table_query(e);
  qvprotocol_query_t *q = qvprotocol_param_find_query(0, 4);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(str(Text(qvprotocol_param_get_vector_part_name(q, q->sub_param_names, 0, 1))), "a");
  EXPECT_EQ(str(Text(qvprotocol_param_get_vector_part_name(q, q->sub_param_names, 0, 0))), "b");
  EXPECT_EQ(str(Text(qvprotocol_param_get_vector_part_name(q, q->sub_param_names, 2, 1))), "c");
  EXPECT_EQ(str(Text(qvprotocol_param_get_vector_part_name(q, q->sub_param_names, 2, 0))), "<null>");
}

// --- writer -----------------------------------------------------------------------

TEST_F(QvProtocol, SetMessageForIsv) {
  qvprotocol_param_set_product_id(0x008D);
  add_table_query(typed_query(12, "isv"));
  qvprotocol_query_t *q = qvprotocol_param_find_query(0, 12);
  ASSERT_NE(q, nullptr);
  // 2 bytes for id and status, 4 for the integer, 65 for a string (length byte and up to 64
  // characters) and 8 for the vector: 79.
  EXPECT_EQ(qvprotocol_param_w_get_max_size(q), 79);
  Bytes buf(79, 0xCC);
  // The third argument is 0 for a message with values and 1 for a bare request; the last one is
  // the status byte.
  qvprotocol_param_w_begin(q, buf.data(), 0, 1);
  qvprotocol_param_w_add_int(0, 7);
  qvprotocol_param_w_add_str(1, "ab", 2);
  const Bytes expected_plain = qvsim::enc_message(12, 1, {EncValue::Int(7), EncValue::Str("ab")});
  // Nine bytes so far: 2 for id and status, 4 for the integer, then 1 for the length and 2 for
  // "ab".
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 9), expected_plain);  // still in the clear
  // Adding the last value completes the message and scrambles all of it at once, so the buffer
  // must not be sent before this point.
  qvprotocol_param_w_add_vector(2, 1, 2);
  // The vector's 8 bytes on top of the 9 before it.
  ASSERT_EQ(qvprotocol_param_w_get_size(), 17);
  Bytes msg(buf.begin(), buf.begin() + 17);
  EXPECT_EQ(msg, qvsim::enc_message_scrambled(12, 1, {EncValue::Int(7), EncValue::Str("ab"), EncValue::Vector(1, 2)},
                                              0x008D));
  // The device reads back the values.
  qvsim::enc_scramble(msg, EncStream::Message, 0x008D, false);
  qvsim::DecodedMessage dm;
  ASSERT_TRUE(qvsim::enc_parse_message(msg.data(), msg.size(), "isv", &dm));
  EXPECT_EQ(dm.id, 12);
  EXPECT_EQ(dm.status, 1);
  EXPECT_EQ(dm.values[0].i, 7);
  EXPECT_EQ(dm.values[1].s, "ab");
  EXPECT_EQ(dm.values[2].v[1], 2);
  // Complete: further adds change nothing.
  qvprotocol_param_w_add_int(0, 8);
  EXPECT_EQ(qvprotocol_param_w_get_size(), 17);
}

TEST_F(QvProtocol, LongStringIsWrittenAs64) {
  add_table_query(typed_query(5, "sf"));
  qvprotocol_query_t *q = qvprotocol_param_find_query(0, 5);
  ASSERT_NE(q, nullptr);
  std::string s(80, 'z');
  Bytes buf(static_cast<size_t>(qvprotocol_param_w_get_max_size(q)));
  ASSERT_EQ(buf.size(), 2u + 65u + 4u);
  qvprotocol_param_w_begin(q, buf.data(), 0, 0);
  qvprotocol_param_w_add_str(0, s.data(), static_cast<int>(s.size()));
  EXPECT_EQ(qvprotocol_param_w_get_size(), 2 + 1 + 64);
  // The length byte holds the shortened length, so the reader finds the next value right after 64
  // characters.
  EXPECT_EQ(buf[2], 64);
  qvprotocol_param_w_add_float(1, 1.5f);
  // The encoder is handed all 80 characters and has to arrive at the same cut.
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + qvprotocol_param_w_get_size()),
            qvsim::enc_message(5, 0, {EncValue::Str(s), EncValue::Float(1.5f)}));  // no key: clear
}

TEST_F(QvProtocol, WriterIgnoresAddsOutOfStep) {
  add_table_query(typed_query(6, "ifv"));
  qvprotocol_query_t *q = qvprotocol_param_find_query(0, 6);
  Bytes buf(64, 0);
  qvprotocol_param_w_begin(q, buf.data(), 0, 3);
  // Values must be added in order of index and with the type the query gives; anything else is
  // dropped without moving the position.
  qvprotocol_param_w_add_float(0, 1.0f);     // wrong type
  qvprotocol_param_w_add_int(1, 5);          // wrong index
  qvprotocol_param_w_add_str(0, "x", 1);     // wrong type
  // Only id and status are there, so none of the three wrong adds wrote a byte.
  EXPECT_EQ(qvprotocol_param_w_get_size(), 2);
  qvprotocol_param_w_add_int(0, 5);
  qvprotocol_param_w_add_vector(1, 1, 1);    // wrong type
  // The integer's 4 bytes were added and the mistyped vector was not.
  EXPECT_EQ(qvprotocol_param_w_get_size(), 6);
  // A request takes no values.
  qvprotocol_param_w_begin(q, buf.data(), 1, 0);
  qvprotocol_param_w_add_int(0, 5);
  // A request is the id alone, without even a status byte.
  EXPECT_EQ(qvprotocol_param_w_get_size(), 1);
}

TEST_F(QvProtocol, RequestsUseTheirKeystreams) {
  qvprotocol_param_set_product_id(0x1234);
  add_table_query(typed_query(77, "i"));
  qvprotocol_query_t *q = qvprotocol_param_find_query(0, 77);
  uint8_t b[4] = {0, 0, 0, 0};
  // This call scrambles the id with the request stream, while begin in request mode below uses the
  // message stream, so the two bytes are checked against different encodings.
  EXPECT_EQ(qvprotocol_param_w_id_request(q, b), 1);
  EXPECT_EQ(b[0], qvsim::enc_get_request(77, 0x1234)[0]);
  qvprotocol_param_w_begin(q, b, 1, 0);
  EXPECT_EQ(qvprotocol_param_w_get_size(), 1);
  Bytes m{77};
  qvsim::enc_scramble(m, EncStream::Message, 0x1234, true);
  EXPECT_EQ(b[0], m[0]);
}

TEST_F(QvProtocol, MaxSizeRefusesUnknownTypes) {
  add_table_query(typed_query(2, "ixi"));
  CaptureLog log;
  // One unknown type makes the whole size 0 instead of a partial sum, so a caller has to check for
  // 0 before it allocates a buffer.
  EXPECT_EQ(qvprotocol_param_w_get_max_size(qvprotocol_param_find_query(0, 2)), 0);
  EXPECT_TRUE(log.contains("Unsupported sub param type 'x'\n")) << log.text();
}

// --- reader -----------------------------------------------------------------------

TEST_F(QvProtocol, ReadsAnAnswer) {
  qvprotocol_param_set_product_id(0x008D);
  add_table_query(typed_query(30, "ifsv"));
  Bytes m = qvsim::enc_message_scrambled(
      30, 1, {EncValue::Int(-4), EncValue::Float(2.25f), EncValue::Str("hello"), EncValue::Vector(-1, 9)}, 0x008D);
  // Finds the query by the id in the message and returns the table's own entry, so the caller must
  // not free it.
  qvprotocol_query_t *q = qvprotocol_param_r_begin(m.data(), static_cast<int>(m.size()), 0);
  ASSERT_EQ(q, qvprotocol_param_find_query(0, 30));
  EXPECT_TRUE(qvprotocol_param_r_get_status());
  // The outputs start at non-zero values, which shows that a getter writes 0 when it has nothing
  // to deliver.
  int32_t i = 1;
  float f = 1;
  char *s = nullptr;
  int32_t v[2] = {1, 1};
  qvprotocol_param_r_get_float(0, &f);  // wrong type: stays 0, cursor unmoved
  EXPECT_EQ(f, 0.0f);
  qvprotocol_param_r_get_int(0, &i);
  qvprotocol_param_r_get_float(1, &f);
  int n = qvprotocol_param_r_get_str(2, &s);
  qvprotocol_param_r_get_vector(3, v);
  EXPECT_EQ(i, -4);
  EXPECT_EQ(f, 2.25f);
  ASSERT_EQ(n, 5);
  // The text is taken by the returned length; the test does not count on a NUL after it.
  EXPECT_EQ(std::string(s, 5), "hello");
  EXPECT_EQ(v[0], -1);
  EXPECT_EQ(v[1], 9);
  // After the last value even a matching type and a known index give 0, so values cannot be read
  // twice without a new begin.
  qvprotocol_param_r_get_int(0, &i);  // message finished
  EXPECT_EQ(i, 0);
}

TEST_F(QvProtocol, AnswersThatYieldNoValues) {
  qvprotocol_param_set_product_id(0x008D);
  add_table_query(typed_query(31, "iv"));
  add_table_query(typed_query(32, "si"));
  struct Case {
    const char *what;
    Bytes plain;
    int set_ack;
    // The cut message still gives its 5, because the integer is complete and only the vector is
    // not.
    int32_t first;  // what sub-parameter 0 reads as
  };
  Bytes good = qvsim::enc_message(31, 1, {EncValue::Int(5), EncValue::Vector(6, 7)});
  // Of the 14 bytes, 2 hold id and status and 4 the integer, which leaves 3 of the vector's 8.
  Bytes cut(good.begin(), good.begin() + 9);  // vector cut short
  const Case cases[] = {
      {"status 0", qvsim::enc_message(31, 0, {EncValue::Int(5), EncValue::Vector(6, 7)}), 0, 0},
      {"set-acknowledge mode", good, 1, 0},
      {"vector cut short", cut, 0, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes m = c.plain;
    // Acknowledgements use the request stream and answers the message stream, so the encoder has
    // to follow the mode given to begin.
    qvsim::enc_scramble(m, c.set_ack ? EncStream::Request : EncStream::Message, 0x008D, true);
    // Sized exactly to the message, so a read past its end can be detected.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[m.size()]);
    memcpy(exact.get(), m.data(), m.size());
    // Begin succeeds in all three cases: the query is known from the id even when no value can be
    // read.
    ASSERT_NE(qvprotocol_param_r_begin(exact.get(), static_cast<int>(m.size()), c.set_ack), nullptr);
    int32_t i = 1, v[2] = {1, 1};
    qvprotocol_param_r_get_int(0, &i);
    qvprotocol_param_r_get_vector(1, v);
    EXPECT_EQ(i, c.first);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0);
  }
  // Status 0 reads as false; a one-byte acknowledgement reads as true.
  Bytes zero = qvsim::enc_message_scrambled(31, 0, {}, 0x008D);
  qvprotocol_param_r_begin(zero.data(), static_cast<int>(zero.size()), 0);
  EXPECT_FALSE(qvprotocol_param_r_get_status());
  // Without a status the acknowledgement is the id alone, which counts as success.
  Bytes ack = qvsim::enc_set_answer(31, std::nullopt, 0x008D);
  EXPECT_EQ(qvprotocol_param_r_begin(ack.data(), 1, 1), qvprotocol_param_find_query(0, 31));
  EXPECT_TRUE(qvprotocol_param_r_get_status());
  // String running past the end.
  Bytes s = qvsim::enc_message(32, 1, {EncValue::Str("abcdef"), EncValue::Int(1)});
  // Leaves id, status, a length byte of 6 and only two of the six characters.
  s.resize(5);
  qvsim::enc_scramble(s, EncStream::Message, 0x008D, true);
  std::unique_ptr<uint8_t[]> exact(new uint8_t[s.size()]);
  memcpy(exact.get(), s.data(), s.size());
  ASSERT_NE(qvprotocol_param_r_begin(exact.get(), static_cast<int>(s.size()), 0), nullptr);
  // A deliberately invalid pointer, never dereferenced, that shows the getter sets it to null on
  // failure.
  char *p = reinterpret_cast<char *>(1);
  EXPECT_EQ(qvprotocol_param_r_get_str(0, &p), 0);
  EXPECT_EQ(p, nullptr);
}

TEST_F(QvProtocol, UnknownOrEmptyAnswerNamesNoQuery) {
  add_table_query(typed_query(31, "i"));
  // Id 99 is not in the table, so begin has no types to read the values by.
  Bytes m = qvsim::enc_message(99, 1, {EncValue::Int(5)});
  EXPECT_EQ(qvprotocol_param_r_begin(m.data(), static_cast<int>(m.size()), 0), nullptr);
  int32_t i = 1;
  // A getter must also be harmless after a failed begin: it stores 0 and touches no query.
  qvprotocol_param_r_get_int(0, &i);
  EXPECT_EQ(i, 0);
  // The byte holds a known id, but the length passed is 0, so it must not be looked at.
  uint8_t none = 31;
  EXPECT_EQ(qvprotocol_param_r_begin(&none, 0, 0), nullptr);
  EXPECT_FALSE(qvprotocol_param_r_get_status());
}

TEST_F(QvProtocol, ResetDropsTheReadersQuery) {
  add_table_query(typed_query(31, "i"));
  Bytes m = qvsim::enc_message(31, 1, {EncValue::Int(5)});
  ASSERT_NE(qvprotocol_param_r_begin(m.data(), static_cast<int>(m.size()), 0), nullptr);
  // The reader refers to the query in the table, so a reset has to make it let go; the 5 is still
  // unread and must now come out as 0.
  qvprotocol_param_reset();
  int32_t i = 1;
  qvprotocol_param_r_get_int(0, &i);
  EXPECT_EQ(i, 0);
}

}  // namespace
