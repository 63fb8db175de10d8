// Parameter sets taken from their one-line text form (parameter files, the
// text the station passes on): lines given to a plain set and to a list set
// with its entries. Whatever a set took, its text form read into a fresh set
// must give the same text form again. (A string value is read up to the last
// double quote of the line, so the text form round-trips only for sets whose
// one string comes last, as the sets here have it.)
#include <wx/log.h>

#include <string>
#include <vector>

#include "fuzz_wx.h"
#include "usb/TextBytes.h"
#include "pds/PdsConfig.h"
#include "sim/qvprotocol_encoder.h"

namespace {

// A descriptor as the device sends it, unpacked as the connection unpacks it.
qvprotocol_query_t *descriptor(uint8_t id, const std::string &name, const std::string &types, uint8_t list_id = 0) {
  qvsim::EncQuery q;
  q.id = id;
  q.list_id = list_id;
  q.name = name;
  q.description = name;
  for (char t : types) q.params.push_back({t, "v", "", "", "", false, 0, 0});
  const std::vector<uint8_t> bytes = qvsim::enc_descriptor(q);
  qvprotocol_query_t *d = qvprotocol_param_q_unpack_v0(bytes.data(), static_cast<int>(bytes.size()));
  fuzz::check(d != nullptr, "the harness's descriptors unpack");
  return d;
}

struct Sets {
  qvprotocol_query_t *plain, *list, *entry;
  Sets()
      : plain(descriptor(5, "MIXED", "ifvs")), list(descriptor(60, "KEYS", "i")), entry(descriptor(61, "KEY", "ifv", 60)) {
    qvprotocol_param_reset();
    qvprotocol_param_add_query(list);
    qvprotocol_param_add_query(entry);
  }
};

std::unique_ptr<PdsConfig> make_set(Sets &s, bool list) {
  auto set = std::make_unique<PdsConfig>(list ? s.list : s.plain, nullptr);
  if (list) set->childQueryId = 61;
  return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  fuzz::wx_start();
  static Sets sets;
  wxLogNull no_wx_log;
  if (size == 0) return 0;
  const bool list = data[0] & 1;
  // Lines are read from a file as the parameter-file reader reads them.
  const wxString text = TextFromBytes(reinterpret_cast<const char *>(data + 1), size - 1);
  std::unique_ptr<PdsConfig> set = make_set(sets, list);
  bool took = false;
  for (const wxString &line : wxSplit(text, '\n', '\0')) took = set->SetFromText(line) || took;
  if (!took || !set->valid) return 0;
  const wxString once = set->ToText();
  std::unique_ptr<PdsConfig> again = make_set(sets, list);
  for (const wxString &line : wxSplit(once, '\n', '\0')) again->SetFromText(line);
  fuzz::check(again->ToText() == once, "parameter text round trip");
  return 0;
}
