// Parameter sets and the parameter-store connection against the simulated
// parameter store: query, read, write, wipe, commit and restart.
#include <algorithm>
#include <cstring>

#include "pds_fixture.h"

namespace {

using Values = std::map<std::string, std::string>;

// A store of its own: three integer sets 50, 51, 52.
Values ThreeSets() {
  // With "params.defaults" at "0" these three sets are the whole store, so the tests can expect
  // exact line lists and percents such as 33, 66 and 100.
  Values v = {{"params.defaults", "0"}};
  for (int id : {50, 51, 52}) {
    const std::string k = "params.q." + std::to_string(id);
    v[k + ".name"] = "SET_" + std::to_string(id);
    v[k + ".types"] = "i";
    // The stored number is the id times ten: set 50 holds 500, set 51 holds 510 and set 52 holds
    // 520. A test can tell from a value which set it came from.
    v[k + ".values"] = std::to_string(id * 10);
  }
  return v;
}

// A list set 60 with entries described by set 61 (count, then i and f).
Values ListSets(int entries) {
  Values v = {{"params.defaults", "0"},
              {"params.q.60.name", "KEYS"},
              {"params.q.60.types", "i"},
              {"params.q.61.name", "KEY"},
              {"params.q.61.types", "if"},
              {"params.q.61.list_id", "60"}};
  // Entry k holds k + 1 and k + 0.5, so entry 0 is "1;0.5" and entry 2 is "3;2.5". With 0 entries
  // the loop adds nothing and the list starts empty.
  for (int k = 0; k < entries; ++k)
    v["params.q.61.entry." + std::to_string(k)] = std::to_string(k + 1) + ";" + std::to_string(k) + ".5";
  return v;
}

int32_t IntOf(PdsConfig *c, int element = 0) {
  // The cast is unchecked: the caller must pass a set that exists and the position of an integer
  // element in it.
  return static_cast<PdsConfigElementInt *>(c->elements.Item(static_cast<size_t>(element))->GetData())->value;
}

bool Contains(const std::vector<std::string> &lines, const std::string &line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// ------------------------------------------------------------------ opening

TEST_F(PdsTest, OpenFindsTheDeviceAndNamesIt) {
  // Passing false skips the query, and with it the console clearing that follows a query, so the
  // line printed by Open is still there to check.
  StartDevice({}, false);
  EXPECT_TRUE(pds->IsOpen());
  EXPECT_EQ(pds->GetProductId(), 0x008D);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Found Korvalen device ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" with QVProtocol version 1"), std::string::npos);
  // A second Open neither probes nor reports.
  const size_t transfers = bus->log().size();
  EXPECT_TRUE(pds->Open(&collector, &event, 0));
  // An unchanged transfer count shows that the second call put nothing on the bus.
  EXPECT_EQ(bus->log().size(), transfers);
  EXPECT_TRUE(collector.seen.empty());
}

TEST_F(PdsTest, OpenWithoutADeviceOrWithASerialNumberFindsNothing) {
  const std::string none = "ERROR: No Korvalen device found (none, multiple, or no matching serial number).";
  start_bus("none");
  PdsConfigDevice empty;
  empty.echoToConsole = true;
  EXPECT_FALSE(empty.Open(&collector, &event, 0));
  EXPECT_FALSE(empty.IsOpen());
  EXPECT_EQ(empty.GetProductId(), 0);
  EXPECT_EQ(Lines(), std::vector<std::string>{none});
  ASSERT_EQ(collector.seen.size(), 1u);
  // A failure reaches the progress target as percent -1 with an empty text; the message itself
  // goes only to the console.
  EXPECT_EQ(collector.seen[0], std::make_pair(std::string(), -1));

  start_bus("normal");
  PdsConfigDevice filtered;
  filtered.echoToConsole = true;
  // A device is present this time, but serial number 1234 does not match it. The error line is the
  // same as for an empty bus, while the other tests pass 0 to accept the device.
  EXPECT_FALSE(filtered.Open(nullptr, nullptr, 1234));
  EXPECT_EQ(Lines(), std::vector<std::string>{none});
}

TEST_F(PdsTest, OpenWithoutTheProtocolCloses) {
  // The number in a "params.fault" key picks the request that fails. Here it is the one Open
  // depends on, so the device is found and then closed again.
  start_bus("normal", {{"params.fault.0", "status"}});
  PdsConfigDevice c;
  c.echoToConsole = true;
  EXPECT_FALSE(c.Open(nullptr, nullptr, 0));
  EXPECT_FALSE(c.IsOpen());
  EXPECT_EQ(Lines(), std::vector<std::string>{"ERROR: QVProtocol is not available."});
}

TEST_F(PdsTest, LogWithoutEchoOrTargetDoesNothing) {
  PdsConfigDevice c;
  c.Log("quiet", 5, nullptr, &event);
  // The first call lacks a target and the second lacks an event; either gap is enough to queue
  // nothing.
  c.Log("quiet", 5, &collector, nullptr);
  EXPECT_TRUE(console.text().empty());
  EXPECT_TRUE(collector.seen.empty());
  event.SetString("caller's text");
  c.Log("line", 42, &collector, &event);
  ASSERT_EQ(collector.seen.size(), 1u);
  // The text set on the caller's event does not travel with the progress report; only the percent
  // 42 does.
  EXPECT_EQ(collector.seen[0], std::make_pair(std::string(), 42));
}

// ----------------------------------------------------------------- querying

TEST_F(PdsTest, QueryBuildsOneSetPerDescriptor) {
  StartDevice({});
  EXPECT_EQ(pds->GetConfigs().GetCount(), Store().entries().size() - 1);  // the soft key is an entry
  PdsConfig *serial = pds->FindConfig(40);
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(Text(serial->name), "Serial number");
  EXPECT_EQ(Text(serial->description), "Serial number of the touch system");
  EXPECT_EQ(serial->page, 1);
  EXPECT_EQ(pds->FindConfig(42)->page, 2);
  EXPECT_EQ(pds->FindConfig(4)->page, 0);
  EXPECT_EQ(pds->FindConfig(8)->childQueryId, 9);
  // Set 9 describes the entries of list set 8. It is reachable through childQueryId of its list
  // and is not a set of its own, which is why the count above is one lower than the store's.
  EXPECT_EQ(pds->FindConfig(9), nullptr);
  // A query fetches descriptors only, so no set counts as used or valid until a read has brought
  // its values.
  for (PdsConfig *c : pds->GetConfigs()) EXPECT_FALSE(c->used || c->valid || c->writeFailed) << Text(c->name);
  // Ranges and component names come from the descriptor.
  PdsConfigElement *offset = pds->FindConfig(41)->elements.Item(1)->GetData();
  EXPECT_TRUE(offset->hasRange && offset->rangeIsInt);
  EXPECT_EQ(offset->minimum.i, -100);
  EXPECT_EQ(offset->maximum.i, 100);
  auto *area = static_cast<PdsConfigElementVector *>(pds->FindConfig(1)->elements.GetFirst()->GetData());
  EXPECT_EQ(Text(area->first.name), "width");
  EXPECT_EQ(Text(area->second.name), "height");
  // The descriptor names the two components of a vector, and the element that holds them stays
  // unnamed.
  EXPECT_TRUE(area->name.empty());
}

TEST_F(PdsTest, QueryVersionAboveZeroIsSetToZero) {
  StartDevice({{"params.query_version", "3"}});
  // The device offers version 3, yet the host selects 0, and the server records that choice.
  EXPECT_EQ(Server()->host_query_version(), 0u);
}

TEST_F(PdsTest, QueryFailuresCloseTheConnection) {
  struct Case {
    const char *what;
    Values values;
    const char *line;
  } cases[] = {
      {"version refused", {{"params.fault.17", "status"}}, "ERROR: Could not get supported query version"},
      {"negative version", {{"params.query_version", "-1"}}, "ERROR: Could not set supported query version."},
      {"set version refused", {{"params.fault.16", "status"}}, "ERROR: Could not set supported query version."},
      {"count refused", {{"params.fault.14", "status"}}, "ERROR: Could not get nbr supported queries."},
      {"descriptor refused", {{"params.fault.15", "silent"}}, "ERROR: Could not get query."},
      {"descriptor scrambled for another device", {{"params.key", "42"}}, "ERROR: Could not unpack query."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new bus and a new connection, because the failed query of the case before
    // has closed its own.
    StartDevice(c.values, false);
    // Drops the line that Open printed, so the check below sees only what the query reports.
    Lines();
    EXPECT_FALSE(pds->QuerySupportedConfigs());
    EXPECT_FALSE(pds->IsOpen());
    EXPECT_TRUE(pds->GetDeviceName().empty());
    EXPECT_TRUE(Contains(Lines(), c.line));
  }
}

TEST_F(PdsTest, MoreQueriesThanAnIndexCanNameFailTheQuery) {
  Values v = {{"params.defaults", "0"}};
  // Ids run from 1 to 255, one integer set each, which gives 255 descriptors.
  for (int id = 1; id <= 255; ++id) v["params.q." + std::to_string(id) + ".types"] = "i";
  StartDevice(v, false);
  EXPECT_TRUE(pds->QuerySupportedConfigs());  // 255 descriptors are fine
  EXPECT_EQ(pds->GetConfigs().GetCount(), 255u);
  // One more than 8 bits can number.
  Server()->store().soft_keys.clear();
  sim::register_param_command(
      qvprotocol::kCmdGetQueryCount,
      [](sim::ParamServer &, const sim::ParamRequest &r) {
        // The four bytes, low byte first, make 257. An 8-bit index names 0 to 255, which is 256
        // descriptors, so the query must fail on the count before it asks for any descriptor.
        return sim::ParamReply::accept(r.command, {0x01, 0x01, 0, 0});
      },
      100);
  EXPECT_FALSE(pds->QuerySupportedConfigs());
  // The replacement handler has to go again under the same command and priority. The checks before
  // it are EXPECT, which do not leave the test early, so this line is reached even when one fails.
  sim::unregister_param_command(qvprotocol::kCmdGetQueryCount, 100);
  EXPECT_TRUE(Contains(Lines(), "ERROR: Could not get nbr supported queries."));
}

TEST_F(PdsTest, EntryDescriptorBeforeItsListIsReportedAndSkipped) {
  Values v = ListSets(2);
  // Sends the descriptor of entry set 61 before that of list 60, so the list is still unknown when
  // 61 names it as its container.
  v["params.order"] = "61,60";
  StartDevice(v, false);
  Lines();
  EXPECT_TRUE(pds->QuerySupportedConfigs());
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The first line has no line end of its own: both arrive on one line.
  EXPECT_EQ(lines[0], "ERROR: Could not find container id '60' for token 'KEY'.ERROR: Could not find container id");
  ASSERT_EQ(pds->GetConfigs().GetCount(), 1u);
  // The query still succeeds, but the skipped descriptor is not attached later: list 60 stays
  // without an entry set.
  EXPECT_EQ(pds->FindConfig(60)->childQueryId, 0);
}

TEST_F(PdsTest, UnknownTypeLetterKeepsTheOtherIndicesAndRefusesWrites) {
  StartDevice({{"params.defaults", "0"}, {"params.q.70.name", "ODD"}, {"params.q.70.types", "i?f"}}, false);
  Lines();
  ASSERT_TRUE(pds->QuerySupportedConfigs());
  EXPECT_EQ(Lines(), std::vector<std::string>{"    Unspupported type '?'"});
  PdsConfig *odd = pds->FindConfig(70);
  ASSERT_EQ(odd->elements.GetCount(), 2u);
  EXPECT_EQ(odd->elements.Item(0)->GetData()->index, 0);
  // The unknown letter creates no element but still uses up its position, so the float keeps index
  // 2 as in "i?f" and does not move up to 1.
  EXPECT_EQ(odd->elements.Item(1)->GetData()->index, 2);
  // WriteAll passes over unused sets, so the set must be marked used for the refusal to be tested.
  odd->SetUsed(true);
  Server()->clear_transcript();
  EXPECT_FALSE(odd->Write(nullptr));
  EXPECT_FALSE(pds->WriteAll(false, false, nullptr, nullptr));
  EXPECT_TRUE(odd->writeFailed);
  // The write is refused on the host: no write request goes out, and WriteAll sends no commit
  // after the failure.
  EXPECT_EQ(Requests(qvprotocol::kCmdWriteParameter), 0u);
  EXPECT_EQ(Requests(qvprotocol::kCmdCommitConfiguration), 0u);
}

// ------------------------------------------------------------------ reading

TEST_F(PdsTest, ReadAllReportsEachSetWithItsPercent) {
  StartDevice(ThreeSets());
  ASSERT_TRUE(pds->ReadAll(&collector, &event));
  // The percent is the number of sets done out of three, rounded down: 1/3 gives 33, 2/3 gives 66
  // and 3/3 gives 100.
  EXPECT_EQ(collector.Percents(), (std::vector<int>{33, 66, 100}));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Read: SET_50", "Read: SET_51", "Read: SET_52"}));
  EXPECT_EQ(IntOf(pds->FindConfig(51)), 510);
  for (PdsConfig *c : pds->GetConfigs()) EXPECT_TRUE(c->used && c->valid);
}

TEST_F(PdsTest, ReadOfAnInvalidSetMarksItUnused) {
  Values v = ThreeSets();
  v["params.q.51.status"] = "0";
  StartDevice(v);
  PdsConfig *set = pds->FindConfig(51);
  // The set is marked used beforehand, so the check after the read proves that the read cleared
  // the mark and not that it was never set.
  set->SetUsed(true);
  ASSERT_TRUE(pds->ReadAll(&collector, &event));
  EXPECT_TRUE(Contains(Lines(), "Invalid: SET_51"));
  EXPECT_FALSE(set->used || set->valid);
  // The integer keeps showing its previous number.
  EXPECT_EQ(Text(set->elements.GetFirst()->GetData()->GetValueText()), "0");
}

TEST_F(PdsTest, ReadAllStopsAtTheFirstFailure) {
  struct Case {
    const char *fault;
  } cases[] = {{"refuse"}, {"silent"}, {"other"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    Values v = ThreeSets();
    v["params.q.51.fault.read"] = c.fault;
    StartDevice(v);
    // The collector belongs to the fixture and outlives one round of the loop, so events of the
    // previous case must be dropped.
    collector.seen.clear();
    EXPECT_FALSE(pds->ReadAll(&collector, &event));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Read: SET_50", "ERROR: Read from device failed"}));
    // Set 50 reports 33, then the failure at set 51 reports -1 and ends the pass. Set 52 is not
    // read and so stays invalid.
    EXPECT_EQ(collector.Percents(), (std::vector<int>{33, -1}));
    EXPECT_FALSE(pds->FindConfig(52)->valid);
  }
}

TEST_F(PdsTest, StringsAreUtf8WithALatin1FallbackAndGoOutCutOnACharacter) {
  // 63 ASCII bytes and a two-byte character: 65 bytes, cut to 63.
  const std::string text = std::string(63, 'a') + "\xC3\xA9";
  StartDevice({{"params.defaults", "0"},
               {"params.q.80.name", "TEXT"},
               {"params.q.80.types", "ss"},
               {"params.q.80.values", "caf\xC3\xA9;caf\xE9"}},
              true, "bridge");
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  PdsConfig *set = pds->FindConfig(80);
  EXPECT_EQ(Text(set->elements.Item(0)->GetData()->GetValueText()), "caf\xC3\xA9");
  // A lone E9 byte is not valid UTF-8, so the text is taken as Latin-1, where E9 is the same
  // accented letter that the first string spells with two bytes.
  EXPECT_EQ(Text(set->elements.Item(1)->GetData()->GetValueText()), "caf\xC3\xA9");
  set->elements.Item(0)->GetData()->SetValueText(wxString::FromUTF8(text.c_str()), false);
  ASSERT_TRUE(pds->WriteAll(false, false, nullptr, nullptr)) << console.text();
  // A cut after byte 64 would keep only the first half of the two-byte character, so the whole
  // character is dropped and 63 letters remain.
  EXPECT_EQ(Store().find(80)->values[0].s, std::string(63, 'a'));
  // Writing sends the whole set, so the untouched Latin-1 string also goes back, now stored as
  // UTF-8.
  EXPECT_EQ(Store().find(80)->values[1].s, "caf\xC3\xA9");
}

// ------------------------------------------------------------------ writing

TEST_F(PdsTest, WriteAllReportsUsedSetsAndSkipsUnusedOnes) {
  Values v = ThreeSets();
  v["params.q.53.name"] = "SET_53";
  v["params.q.53.types"] = "i";
  v["numbered.commit_busy"] = "0";
  StartDevice(v);
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  pds->FindConfig(51)->SetUsed(false);
  Lines();
  collector.seen.clear();
  ASSERT_TRUE(pds->WriteAll(false, false, &collector, &event));
  // The percent counts positions among all four sets, used or not. Unused set 51 is second and
  // reports nothing, so 50 is missing between 25 and 75.
  EXPECT_EQ(collector.Percents(), (std::vector<int>{25, 75, 100}));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Write: SET_50", "Write: SET_52", "Write: SET_53"}));
  // One commit covers the whole pass, not one for each set.
  EXPECT_EQ(Server()->state<sim::NumberedState>().commits, 1);
  EXPECT_TRUE(Server()->state<sim::NumberedState>().upgrade_state);
}

TEST_F(PdsTest, ARefusedWriteGoesOnButCommitsNothing) {
  Values v = ThreeSets();
  v["params.q.51.fault.write"] = "refuse";
  StartDevice(v);
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  // The new value 7 differs from every stored number, so the check after the restart can tell a
  // dropped write from a kept one.
  for (PdsConfig *c : pds->GetConfigs()) c->elements.GetFirst()->GetData()->SetValueText("7", false);
  Lines();
  EXPECT_FALSE(pds->WriteAll(false, false, &collector, &event));
  // The refusal of set 51 does not stop set 52 from being written. The failure is remembered and,
  // at the end, takes the place of the commit.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Write: SET_50", "Write: SET_51", "ERROR: Write to device failed",
                                               "Write: SET_52", "ERROR: Invalid configuration"}));
  EXPECT_TRUE(pds->FindConfig(51)->writeFailed);
  EXPECT_FALSE(pds->FindConfig(51)->valid);
  EXPECT_EQ(Server()->state<sim::NumberedState>().commits, 0);
  // Uncommitted values do not survive a restart.
  RestartAndReconnect();
  EXPECT_EQ(IntOf(pds->FindConfig(50)), 500);
  EXPECT_EQ(IntOf(pds->FindConfig(52)), 520);
}

TEST_F(PdsTest, ARefusedWipeIsReportedAndStillCommits) {
  Values v = ThreeSets();
  v["params.q.52.fault.wipe"] = "refuse";
  StartDevice(v);
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  pds->FindConfig(51)->SetUsed(false);
  pds->FindConfig(52)->SetUsed(false);
  Lines();
  // The first argument asks for unused sets to be wiped. Unlike a refused write, a refused wipe
  // leaves the result true and the commit is still sent.
  ASSERT_TRUE(pds->WriteAll(true, false, nullptr, nullptr));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Write: SET_50", "Wipe: SET_51", "Wipe: SET_52",
                                               "ERROR: Wipe from device failed"}));
  EXPECT_EQ(Server()->state<sim::NumberedState>().commits, 1);
  RestartAndReconnect();
  EXPECT_TRUE(pds->FindConfig(50)->used);
  EXPECT_FALSE(pds->FindConfig(51)->used);  // wiped and committed
  // The refused wipe left the stored values of set 52 in place, so the new connection reads them
  // and marks the set used again.
  EXPECT_TRUE(pds->FindConfig(52)->used);
}

TEST_F(PdsTest, WriteAllWithReadBackReadsBeforeItCommits) {
  StartDevice(ThreeSets());
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  Lines();
  ASSERT_TRUE(pds->WriteAll(false, true, nullptr, nullptr));
  auto lines = Lines();
  // Three write lines are followed by three read lines, so index 3 is the first line of the read
  // back.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "Read: SET_50");
}

TEST_F(PdsTest, ChangedSetIsWrittenAndTheOthersComeBackBitExact) {
  StartDevice({{"params.q.41.values", "0.123;-3"},
               {"params.q.1.values", "1,-1"},
               {"params.q.3.values", "123456789,-7;-2147483648,2147483647"},
               {"params.q.42.values", "caf\xC3\xA9 \"quoted\""}});
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  // This has to be a copy: the write and the restart below change the store it is compared with.
  const auto before = Store().entries();
  pds->FindConfig(4)->elements.GetFirst()->GetData()->SetValueText("12", false);
  ASSERT_TRUE(pds->WriteAll(false, false, nullptr, nullptr));
  RestartAndReconnect();
  for (const auto &e : before) {
    const sim::ParamEntry *now = Store().find(static_cast<uint8_t>(e.query.id));
    ASSERT_NE(now, nullptr);
    if (e.query.id == 4) {
      EXPECT_EQ(now->values[0].i, 12);
      continue;
    }
    EXPECT_EQ(sim::ParamStore::format_values(now->values), sim::ParamStore::format_values(e.values))
        << e.query.name;
    for (size_t i = 0; i < e.values.size(); ++i)
      if (e.values[i].type == 'f') {
        // Equal text is not enough for floats. The text form is rounded, so 0.123 shows as 0.12,
        // and a value written back from its text would go unnoticed without comparing the bits.
        EXPECT_EQ(memcmp(&now->values[i].f, &e.values[i].f, 4), 0);
      }
  }
  EXPECT_EQ(IntOf(pds->FindConfig(4)), 12);
}

TEST_F(PdsTest, RestartWithoutAnOpenDeviceFails) {
  // A failed query closes the connection, which leaves an existing object without an open device.
  StartDevice({{"params.fault.17", "status"}}, false);
  EXPECT_FALSE(pds->QuerySupportedConfigs());
  Lines();
  EXPECT_FALSE(pds->RestartSystem(&collector, &event));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Restarting System.", "ERROR: Could not restart system."}));
  // The opening line "Restarting System." also carries -1, so -1 here means no percent to show and
  // does not by itself mark a failure.
  EXPECT_EQ(collector.Percents(), (std::vector<int>{-1, -1}));
}

TEST_F(PdsTest, WipeAllAndFactoryWipe) {
  StartDevice(ThreeSets());
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  Lines();
  ASSERT_TRUE(pds->WipeAll());
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Wipe : ", "Wipe : ", "Wipe : "}));
  RestartAndReconnect();
  // The new connection has read the store after the restart, so unused sets here mean that the
  // wipe lasted.
  for (PdsConfig *c : pds->GetConfigs()) EXPECT_FALSE(c->used);
  ASSERT_TRUE(pds->FactoryDefaultWipe(nullptr, nullptr));
  RestartAndReconnect();
  for (PdsConfig *c : pds->GetConfigs()) EXPECT_TRUE(c->used);
  // The factory wipe brings back the values the scenario started with, 520 for set 52, although
  // WipeAll had removed them.
  EXPECT_EQ(IntOf(pds->FindConfig(52)), 520);
}

// -------------------------------------------------------------------- lists

TEST_F(PdsTest, ListSetReadsItsEntriesAndWritesAShorterList) {
  StartDevice(ListSets(3));
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  PdsConfig *list = pds->FindConfig(60);
  EXPECT_EQ(list->childQueryId, 61);
  ASSERT_EQ(list->childCount, 3);
  ASSERT_EQ(list->children.GetCount(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(list->children[k].valid);
    EXPECT_EQ(IntOf(&list->children[k]), k + 1);
    EXPECT_EQ(Text(list->children[k].name), "KEY");
  }
  list->elements.GetFirst()->GetData()->SetValueText("1", false);
  // UpdateChildren takes the new count from the text of the list's element, so it must run after
  // the text is set and before the entries are edited.
  list->UpdateChildren();
  EXPECT_TRUE(list->childCountChanged);
  EXPECT_EQ(list->childCount, 1);
  EXPECT_EQ(list->children.GetCount(), 3u);  // never shrinks
  // The value 9 differs from the 1 that entry 0 held, so the last check proves that the entry was
  // written and not just kept.
  list->children[0].elements.GetFirst()->GetData()->SetValueText("9", false);
  ASSERT_TRUE(pds->WriteAll(false, false, nullptr, nullptr));
  RestartAndReconnect();
  // Reconnecting replaces the connection object, so sets fetched from the old one must be looked
  // up again. The new list is built from the device and has one child, where the old one kept
  // three.
  list = pds->FindConfig(60);
  EXPECT_EQ(list->childCount, 1);
  EXPECT_EQ(list->children.GetCount(), 1u);
  EXPECT_EQ(IntOf(&list->children[0]), 9);
}

TEST_F(PdsTest, ListCountBeyondWhatTheDeviceNumbersFailsTheRead) {
  Values v = ListSets(0);
  v["params.q.60.values"] = "257";
  StartDevice(v);
  EXPECT_FALSE(pds->ReadAll(nullptr, nullptr));
  // The count of 257 is rejected before any child is created for it.
  EXPECT_EQ(pds->FindConfig(60)->children.GetCount(), 0u);
}

TEST_F(PdsTest, UpdateChildrenFollowsTheCount) {
  StartDevice(ListSets(0));
  PdsConfig *list = pds->FindConfig(60);
  PdsConfigElement *count = list->elements.GetFirst()->GetData();
  count->SetValueText("3", false);
  list->UpdateChildren();
  EXPECT_EQ(list->childCount, 3);
  EXPECT_EQ(list->children.GetCount(), 3u);
  // Cleared here because the valid count raised it; the loop can then show that a bad count does
  // not raise it again.
  list->childCountChanged = false;
  for (const char *bad : {"-1", "many", "257"}) {
    SCOPED_TRACE(bad);
    // Restored in each round because the previous bad count left it at 0, which would make the
    // check below pass without any work.
    list->childCount = 3;
    // Written straight into the field: SetValueText brings a text into normal form and keeps the
    // old number when the new text is none, so "many" would not get through.
    count->valueText = bad;
    list->UpdateChildren();
    EXPECT_EQ(list->childCount, 0);
    EXPECT_FALSE(list->childCountChanged);
  }
}

TEST_F(PdsTest, TheBridgeServesTheStoreItsUnitCommitted) {
  StartDevice(ThreeSets());
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  pds->FindConfig(50)->elements.GetFirst()->GetData()->SetValueText("5", false);
  pds->FindConfig(51)->elements.GetFirst()->GetData()->SetValueText("6", false);
  ASSERT_TRUE(pds->WriteAll(false, false, nullptr, nullptr));
  // A change the device does not commit, then the unit comes back as the bridge.
  pds->FindConfig(51)->elements.GetFirst()->GetData()->SetValueText("7", false);
  // Makes the commit fail after the writes were accepted, so the store holds 7 for set 51 while
  // the last committed value is still 6.
  bus->set_value("numbered.commit_error", "1");
  EXPECT_FALSE(pds->WriteAll(false, false, nullptr, nullptr));
  EXPECT_EQ(Store().find(51)->values[0].i, 7);
  pds->Close();
  bus->reenumerate(bus->devices().at(0), 100, sim::DeviceKind::Bridge);
  clock->advance_to_us(clock->now_us() + 1'000'000);
  Reconnect();
  EXPECT_EQ(pds->GetProductId(), 0x800E);
  EXPECT_EQ(IntOf(pds->FindConfig(50)), 5);
  // The bridge shows 6 and not 7, so it serves the committed values and not the ones last written.
  EXPECT_EQ(IntOf(pds->FindConfig(51)), 6);
}

// ---------------------------------------------------------------- station

TEST_F(PdsTest, StationScenarioHoldsTheOffsetAndActivePenSets) {
  StartScenario("station");
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  // Set numbers mean what the scenario says: set 1 is the offset calibration here, while among the
  // default sets it is an area with width and height.
  PdsConfig *offset = pds->FindConfig(1);
  ASSERT_NE(offset, nullptr);
  EXPECT_EQ(Text(offset->name), "OFFSET_CALIBRATION");
  auto *v = static_cast<PdsConfigElementVector *>(offset->elements.GetFirst()->GetData());
  EXPECT_EQ(Text(v->first.GetValueText()), "0.00");
  EXPECT_EQ(Text(v->second.GetValueText()), "0.00");
  EXPECT_EQ(IntOf(pds->FindConfig(6)), 0);
  EXPECT_EQ(bus->devices().at(0)->info().release, 0x6616);
  // A changed offset is kept across the restart that follows a commit.
  v->first.SetValueText("1.5", false);
  v->second.SetValueText("-0.25", false);
  ASSERT_TRUE(pds->WriteAll(false, false, nullptr, nullptr));
  RestartAndReconnect();
  // The store keeps the components as whole numbers in steps of 1/256: 1.5 times 256 is 384, and
  // -0.25 times 256 is -64.
  EXPECT_EQ(Store().find(1)->values[0].v[0], 384);
  EXPECT_EQ(Store().find(1)->values[0].v[1], -64);
}

}  // namespace
