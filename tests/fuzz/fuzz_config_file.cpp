// Setup files read by ConfigFile ("integration-test-config.txt" and the
// test setup files it names): the whole text, every kept line and its key
// looked up as the station does.
#include <wx/log.h>

#include "fuzz_wx.h"
#include "testengine/ConfigFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  fuzz::wx_start();
  wxLogNull no_wx_log;
  ConfigFile config;
  if (!config.ParseText(reinterpret_cast<const char *>(data), static_cast<unsigned>(size))) return 0;
  const int count = config.GetCount();
  int seen = 0;
  for (const wxString *line = config.NextLine(); line != nullptr; line = config.NextLine()) {
    // Keys of the first lines are looked up as the station looks up its keys
    // (each look-up walks all lines).
    if (seen++ >= 32) continue;
    const wxString key = line->BeforeFirst('=');
    long l = 0;
    double d = 0;
    (void)config.GetString(key);
    (void)config.GetInt(key, &l);
    (void)config.GetDouble(key, &d);
  }
  fuzz::check(seen == count, "the cursor gives every kept line once");
  return 0;
}
