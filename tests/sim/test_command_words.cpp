// The command-word interpreter of the simulated device: words split over and
// packed into transfers, arguments asked for in stages, layers that replace
// and wrap, unknown-word modes and the order of delayed answers.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "sim/sim_command_words.h"

using namespace sim;
using namespace std::string_literals;

namespace {

// Test words, on the Custom kind only.
//   ECHO <1 byte n> <n bytes>: answers the n bytes.
//   SLOW: answers "late" after 300 ms.
//   FAST: answers "now!" at once.
//   CNT!: answers how often it ran on this device (one byte).
//   LONG: answers "a".."e" 100 ms apart; STOP drops what is left.
struct Counter {
  int runs = 0;
};
void add_test_words() {
  const DeviceKind k = DeviceKind::Custom;
  register_command_word(k, "ECHO", 1, [](WordCall &c) {
    c.need(1 + c.args()[0], [](WordCall &c2) {
      c2.reply(std::vector<uint8_t>(c2.args().begin() + 1, c2.args().end()));
    });
  });
  register_command_word(k, "SLOW", 0, [](WordCall &c) { c.reply_after_ms(300, "late"); });
  register_command_word(k, "FAST", 0, [](WordCall &c) { c.reply("now!"); });
  register_command_word(k, "CNT!", 0, [](WordCall &c) {
    c.reply(std::vector<uint8_t>{static_cast<uint8_t>(++c.state<Counter>().runs)});
  });
  register_command_word(k, "LONG", 0, [](WordCall &c) {
    for (int i = 0; i < 5; ++i) c.reply_after_ms(100, std::string(1, static_cast<char>('a' + i)));
  });
  register_command_word(k, "STOP", 0, [](WordCall &c) { c.stop_replies(); });
}
TOUCHSIM_COMMAND_WORDS(test_words, add_test_words);

class CommandWordsTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped{clock};
  std::shared_ptr<SimBus> bus;
  std::shared_ptr<SimDevice> dev;
  std::unique_ptr<usb::Handle> h;

  void SetUp() override { make("start = none\n"); }

  void make(const std::string &text) {
    Scenario sc;
    std::string err;
    ASSERT_TRUE(Scenario::parse(text, &sc, &err)) << err;
    h.reset();
    bus = SimBus::create(sc);
    dev = make_device(DeviceKind::Custom, sc);
    bus->attach(dev);
    std::vector<usb::DeviceInfo> list;
    bus->backend()->enumerate(usb::kAnyId, usb::kAnyId, &list);
    ASSERT_EQ(list.size(), 1u);
    h = bus->backend()->open(list[0], 0);
    ASSERT_TRUE(h);
  }
  void send(const std::string &bytes) {
    ASSERT_EQ(h->bulk_write(0x01, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 1000),
              static_cast<int>(bytes.size()));
  }
  // Everything that arrives until the pipe stays quiet for 1 s.
  std::string drain() {
    std::string out;
    uint8_t buf[64];
    int n;
    while ((n = h->bulk_read(0x81, buf, sizeof buf, 1000)) > 0) out.append(reinterpret_cast<char *>(buf), n);
    return out;
  }
  std::shared_ptr<CommandWords> words() { return CommandWords::of(*dev); }
};

}  // namespace

TEST_F(CommandWordsTest, InterpreterOnlyOnKindsWithWords) {
  ASSERT_TRUE(words());
  EXPECT_TRUE(has_command_words(DeviceKind::Custom));
  EXPECT_FALSE(has_command_words(DeviceKind::BootLoader));
  EXPECT_FALSE(make_device(DeviceKind::BootLoader, Scenario())->handler<CommandWords>());
}

TEST_F(CommandWordsTest, WordsAndArgumentsAcrossTransfers) {
  struct Case {
    const char *name;
    std::vector<std::string> transfers;
    std::string answer;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"one word per transfer", {"FAST", "CNT!"}, "now!\x01", {"FAST", "CNT!"}},
      {"three words in one transfer", {"FASTFASTCNT!"}, "now!now!\x01", {"FAST", "FAST", "CNT!"}},
      {"word split in pieces", {"F", "AS", "TCN", "T!"}, "now!\x01", {"FAST", "CNT!"}},
      {"arguments in later transfers", {"ECHO", "\x03", "ab", "cFAST"}, "abcnow!", {"ECHO", "FAST"}},
      {"arguments with the word", {"ECHO\x02xyECHO\x00" "FAST"s}, "xynow!", {"ECHO", "ECHO", "FAST"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    make("start = none\n");
    for (const auto &t : c.transfers) send(t);
    EXPECT_EQ(drain(), c.answer);
    EXPECT_EQ(words()->word_list(), c.words);
    EXPECT_EQ(words()->buffered(), 0u);
  }
  make("start = none\n");
  send(std::string("ECHO\x02zz", 7));
  auto t = words()->transcript();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].args, (std::vector<uint8_t>{2, 'z', 'z'}));
}

TEST_F(CommandWordsTest, StateIsPerDevice) {
  send("CNT!CNT!");
  EXPECT_EQ(drain(), "\x01\x02");
  make("start = none\n");
  send("CNT!");
  EXPECT_EQ(drain(), "\x01");
}

TEST_F(CommandWordsTest, DelayedAnswersKeepTheirOrder) {
  send("SLOWFAST");
  uint64_t t0 = clock->now_us();
  uint8_t buf[8] = {};
  ASSERT_EQ(h->bulk_read(0x81, buf, 8, 1000), 8);  // both at once, in order
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 8), "latenow!");
  EXPECT_EQ(clock->now_us() - t0, 300000u);
}

TEST_F(CommandWordsTest, StopDropsDelayedAnswers) {
  send("LONG");
  uint8_t buf[8] = {};
  ASSERT_EQ(h->bulk_read(0x81, buf, 1, 1000), 1);
  ASSERT_EQ(h->bulk_read(0x81, buf + 1, 1, 1000), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 2), "ab");
  send("STOPFAST");
  EXPECT_EQ(drain(), "now!");
}

TEST_F(CommandWordsTest, UnknownWordModes) {
  struct Case {
    const char *mode;
    std::string answer;
    std::vector<std::string> words;
  };
  // Each feeds "xFAST" then "JUNKFAST" (one stray byte, then an unknown word).
  const Case cases[] = {
      {"drop", "", {"xFAS", "TJUN", "KFAS"}},
      {"resync", "now!now!", {"FAST", "FAST"}},
      {"reply", "NAK!NAK!NAK!", {"xFAS", "TJUN", "KFAS"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    make(std::string("start = none\nwords.unknown = ") + c.mode + "\n");
    send("xFAST");
    send("JUNKFAST");
    EXPECT_EQ(drain(), c.answer);
    EXPECT_EQ(words()->word_list(), c.words);
    if (std::string(c.mode) == "drop") {
      EXPECT_FALSE(words()->transcript()[0].known);
    }
  }
  // pass (default): an unknown word at the start of a transfer is left to
  // other handlers; in mid-stream it is dropped.
  make("start = none\n");
  send("JUNK");
  send("ZZ");
  send("FASTJUNKFAST");
  EXPECT_EQ(drain(), "now!now!");
  EXPECT_EQ(words()->word_list(), (std::vector<std::string>{"FAST", "JUNK", "FAST"}));
  words()->set_unknown_mode(CommandWords::UnknownMode::Reply);
  send("JUNK");
  EXPECT_EQ(drain(), "NAK!");
}

TEST_F(CommandWordsTest, HigherLayerReplacesAndCanWrap) {
  // Layer 1 takes FAST; with a first argument byte 'w' it wraps layer 0.
  register_command_word(DeviceKind::Custom, "FAST", 1, [](WordCall &c) {
    if (c.args()[0] == 'w') {
      EXPECT_TRUE(c.forward());
      EXPECT_EQ(c.layer(), 0);
      return;
    }
    c.reply("new!");
  }, 1);
  // A later registration of the same layer replaces the earlier one.
  register_command_word(DeviceKind::Custom, "SLOW", 0, [](WordCall &c) { c.reply("swap"); });
  send("FASTrFASTwSLOW");
  EXPECT_EQ(drain(), "new!now!swap");
  auto t = words()->transcript();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[1].args, (std::vector<uint8_t>{'w'}));
  EXPECT_TRUE(unregister_command_word(DeviceKind::Custom, "FAST", 1));
  EXPECT_FALSE(unregister_command_word(DeviceKind::Custom, "FAST", 1));
  register_command_word(DeviceKind::Custom, "SLOW", 0, [](WordCall &c) { c.reply_after_ms(300, "late"); });
  send("FAST");
  EXPECT_EQ(drain(), "now!");
}

TEST_F(CommandWordsTest, DetachDropsPendingInputAndAnswers) {
  send("SLOWECHO\x05" "ab");
  bus->detach(dev);
  EXPECT_EQ(words()->buffered(), 0u);
  clock->advance_to_us(clock->now_us() + 1000000);
  EXPECT_EQ(dev->queued_in(0x81), 0u);
}
