// Parameter store and query server of the simulated device (see sim_params.h).
#include "sim/sim_params.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "touchctl/usb/qvlink.h"
#include "base/qvlog.h"
#include "touchctl/controller/qvprotocol_config.h"

namespace sim {

using qvsim::EncQuery;
using qvsim::EncStream;
using qvsim::EncSubParam;
using qvsim::EncValue;

namespace {

// Appends the low byte first, so 0x01020304 goes out as 04 03 02 01; load_u32 reads the same order
// back.
void push_u32(std::vector<uint8_t> &out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// The caller must have checked that four bytes are there. The top byte is widened to unsigned
// before the shift, so a value of 0x80 or more does not run into the sign bit of an int.
uint32_t load_u32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Gives one field more than there are separators: "a;;b" yields "a", "" and "b", and a text
// without a separator yields itself. Callers therefore get at least one field and may use element
// 0 unchecked.
std::vector<std::string> split(const std::string &text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(sep, start);
    if (pos == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// Base 0 lets scenario texts use decimal, 0x for hexadecimal or a leading 0 for octal. The whole
// text must be a number: "12x" fails because end stops at the x. On failure *out is left
// untouched.
bool parse_long(const std::string &text, long long *out) {
  if (text.empty()) return false;
  char *end = nullptr;
  long long v = strtoll(text.c_str(), &end, 0);
  if (*end != '\0') return false;
  *out = v;
  return true;
}

bool parse_float(const std::string &text, float *out) {
  if (text.empty()) return false;
  // The C locale's decimal point, whatever the process locale is.
  locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  char *end = nullptr;
  float v = strtof_l(text.c_str(), &end, c);
  freelocale(c);
  if (*end != '\0') return false;
  *out = v;
  return true;
}

// Any letter other than f, s and v falls back to an integer zero, so a caller gets a usable value
// for any type text.
EncValue zero_of(char type) {
  switch (type) {
    case 'f':
      return EncValue::Float(0);
    case 's':
      return EncValue::Str("");
    case 'v':
      return EncValue::Vector(0, 0);
    default:
      return EncValue::Int(0);
  }
}

// A vector has two names, given in one text with a comma: "width,height" becomes name "width" and
// name2 "height". For the other types a comma stays part of the name.
EncSubParam sub(char type, const std::string &name, bool ranged = false, int32_t lo = 0, int32_t hi = 0) {
  EncSubParam p;
  p.type = type;
  if (type == 'v') {
    size_t comma = name.find(',');
    p.name = name.substr(0, comma);
    p.name2 = comma == std::string::npos ? "" : name.substr(comma + 1);
  } else {
    p.name = name;
  }
  p.has_range = ranged;
  p.min = lo;
  p.max = hi;
  return p;
}

ParamEntry entry(uint8_t id, const std::string &name, const std::string &description, uint8_t flags,
                 std::vector<EncSubParam> params, std::vector<EncValue> values) {
  ParamEntry e;
  e.query.id = id;
  e.query.name = name;
  e.query.description = description;
  e.query.flags = flags;
  e.query.params = std::move(params);
  e.values = std::move(values);
  return e;
}

// Makes the sub-parameters follow a types text, keeping what still matches.
void retype(ParamEntry &e, const std::string &types) {
  std::vector<EncSubParam> params;
  std::vector<EncValue> values;
  // Matching is by position. The descriptor fields of a sub-parameter, its range included, survive
  // a change of type, but its value survives only if the type is the same. Going from "iv" to "is"
  // keeps the first integer and replaces the vector with the zero value of a string.
  for (size_t i = 0; i < types.size(); ++i) {
    EncSubParam p = i < e.query.params.size() ? e.query.params[i] : EncSubParam();
    p.type = types[i];
    params.push_back(p);
    values.push_back(i < e.values.size() && e.values[i].type == types[i] ? e.values[i] : zero_of(types[i]));
  }
  e.query.params = std::move(params);
  e.values = std::move(values);
}

// ------------------------------------------------------------ command registry

struct CommandRegistry {
  std::mutex mutex;
  std::map<uint8_t, std::map<int, ParamCommandFn>> commands;
};

// Built on first use, so registrations made by static constructors work whatever order those
// constructors run in.
CommandRegistry &command_registry() {
  static CommandRegistry r;
  return r;
}

// Walks down from the highest layer to the first one strictly below `below`. With handlers at
// layers 0 and 10, kTopLayer finds 10, 10 finds 0, and 0 finds nothing. The function is copied out
// under the lock, so it can run without holding the registry and may itself register or unregister
// commands.
bool find_command(uint8_t command, int below, int *layer, ParamCommandFn *fn) {
  CommandRegistry &r = command_registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto c = r.commands.find(command);
  if (c == r.commands.end()) return false;
  for (auto it = c->second.rbegin(); it != c->second.rend(); ++it) {
    if (it->first < below) {
      *layer = it->first;
      *fn = it->second;
      return true;
    }
  }
  return false;
}

// Since find_command compares strictly, a handler registered at this very layer would not be
// found; use a lower one.
constexpr int kTopLayer = 0x7FFFFFFF;
constexpr size_t kTranscriptLimit = 100000;

}  // namespace

// ------------------------------------------------------------------ ParamEntry

std::string ParamEntry::types() const {
  std::string t;
  for (const auto &p : query.params) t.push_back(p.type);
  return t;
}

// ------------------------------------------------------------------ ParamStore

ParamStore ParamStore::builtin() {
  ParamStore s;
  // Shorthand for the common case: a set with one ranged integer called "value", no flags and no
  // link to a list.
  auto one = [&](uint8_t id, const std::string &name, const std::string &desc, int32_t value, int32_t lo,
                 int32_t hi) {
    s.set(entry(id, name, desc, 0, {sub('i', "value", true, lo, hi)}, {EncValue::Int(value)}));
  };
  // Sizes are stored in 1/256 mm, so the width of 310 mm is 79360 and the height of 174 mm is
  // 44544.
  s.set(entry(1, "Touch area", "Size of the touch area in 1/256 mm", 0, {sub('v', "width,height")},
              {EncValue::Vector(310 * 256, 174 * 256)}));
  one(2, "Touch enabled", "Touch reporting on or off", 1, 0, 1);
  s.set(entry(3, "Active area", "Corners of the active area in 1/256 mm", 0,
              {sub('v', "left,top"), sub('v', "right,bottom")},
              {EncValue::Vector(0, 0), EncValue::Vector(310 * 256, 174 * 256)}));
  one(4, "Max touches", "Largest number of touches reported", 10, 1, 20);
  one(5, "Report rate", "Touch reports per second", 120, 1, 255);
  one(6, "Filter level", "Smoothing of touch positions", 3, 0, 7);
  one(7, "Pen mode", "Pen handling", 0, 0, 3);
  one(kSoftKeyCountQuery, "Soft key count", "Number of soft keys", 0, 0, 150);
  s.set(entry(kSoftKeyQuery, "Soft key", "One soft key", 0,
              {sub('i', "code"), sub('i', "usage"), sub('i', "page"), sub('i', "flags"), sub('v', "x0,y0"),
               sub('v', "x1,y1")},
              {EncValue::Int(0), EncValue::Int(0), EncValue::Int(0), EncValue::Int(0), EncValue::Vector(0, 0),
               EncValue::Vector(0, 0)}));
  // Marks the soft key set as the entry of a list whose length is held by the count set. The set
  // has just been stored, so find cannot return null here.
  s.find(kSoftKeyQuery)->query.list_id = kSoftKeyCountQuery;
  one(11, "Palm rejection", "Palm rejection level, 0 off", 1, 0, 3);
  one(12, "Edge filter", "Width of the edge filter", 2, 0, 15);
  one(14, "Gain level", "Fixed gain of the receivers", 4, 0, 6);
  one(15, "Noise level", "Noise threshold", 1, 0, 15);
  one(21, "Sensitivity", "Touch sensitivity", 5, 0, 10);
  one(22, "Hover enabled", "Hover reporting on or off", 0, 0, 1);
  one(23, "Hover distance", "Hover distance in mm", 8, 0, 50);
  one(24, "Pen enabled", "Pen reporting on or off", 1, 0, 1);
  one(26, "Glove mode", "Glove mode on or off", 0, 0, 1);
  one(28, "Wake gesture", "Gesture that wakes the host", 0, 0, 4);
  one(29, "Orientation", "Rotation of the reported coordinates", 0, 0, 3);
  s.set(entry(40, "Serial number", "Serial number of the touch system", QVPROTOCOL_FLAG_PRODUCTION,
              {sub('s', "serial")}, {EncValue::Str("SIM00000001")}));
  s.set(entry(41, "Calibration", "Production calibration", QVPROTOCOL_FLAG_PRODUCTION,
              {sub('f', "scale"), sub('i', "offset", true, -100, 100)}, {EncValue::Float(1.0f), EncValue::Int(0)}));
  s.set(entry(42, "Customer text", "Text of the customer", QVPROTOCOL_FLAG_CUSTOMER, {sub('s', "text")},
              {EncValue::Str("")}));
  return s;
}

// Starts from the built-in sets or from nothing, then overlays the scenario. A bad field is
// reported and skipped while the rest is still applied, so the returned store is usable even when
// *error is filled. Errors are joined by newlines, and error may be null. The order of the passes
// matters: sets come first, then list entries, soft keys and finally the order of the sets.
ParamStore ParamStore::from_scenario(const Scenario &sc, std::string *error) {
  ParamStore s = sc.get_bool("params.defaults", true) ? builtin() : ParamStore();
  auto fail = [&](const std::string &key, const std::string &why) {
    if (error) {
      if (!error->empty()) *error += "\n";
      *error += key + ": " + why;
    }
  };
  // Group params.q.<id>.<field> by id.
  std::map<int, std::map<std::string, std::string>> sets;
  const std::string qprefix = "params.q.";
  // The fields of a set are gathered before any is applied, because they depend on each other:
  // names, values and ranges are read against the types, so the types have to be in place first.
  for (const auto &kv : sc.values()) {
    if (kv.first.compare(0, qprefix.size(), qprefix) != 0) continue;
    std::string rest = kv.first.substr(qprefix.size());
    // Only the first dot splits, so "params.q.7.entry.0" gives id 7 and the field "entry.0".
    size_t dot = rest.find('.');
    long long id;
    if (dot == std::string::npos || !parse_long(rest.substr(0, dot), &id) || id < 1 || id > 255) {
      fail(kv.first, "bad parameter id");
      continue;
    }
    sets[static_cast<int>(id)][rest.substr(dot + 1)] = kv.second;
  }
  for (auto &set : sets) {
    const uint8_t id = static_cast<uint8_t>(set.first);
    auto &f = set.second;
    const std::string key = qprefix + std::to_string(set.first);
    // Removal wins over the other fields of the same set, which are then not looked at, not even
    // for errors.
    if (f.count("remove") && sc.get_bool(key + ".remove", false)) {
      s.remove(id);
      continue;
    }
    // The edits go to a copy that s.set stores at the end. Starting from an existing set lets a
    // scenario change one field, such as the name, and keep the others.
    ParamEntry e;
    if (const ParamEntry *old = s.find(id)) e = *old;
    e.query.id = id;
    // A descriptor text the host cannot take whole is refused here, before
    // the device could serve it.
    auto carried = [&](const std::string &field, size_t length) {
      if (length <= QVPROTOCOL_MAX_TEXT) return true;
      fail(key + "." + field, "text of " + std::to_string(length) + " bytes, the host takes at most " +
                                  std::to_string(QVPROTOCOL_MAX_TEXT));
      return false;
    };
    // The sub-parameters: their types, then their names and descriptions.
    // Each of those two texts travels joined by separators, one a field, so
    // it is checked as the device would serve it: the types' count counts.
    struct Refusal {
      std::string field;
      size_t length;
    };
    // The texts given, applied onto the sub-parameters; a text that would
    // not fit is not applied and comes back in *refused.
    auto give_texts = [&](std::vector<EncSubParam> &params, std::vector<Refusal> *refused) {
      for (const bool names : {true, false}) {
        const char *field = names ? "sub_names" : "sub_descriptions";
        if (!f.count(field)) continue;
        // Kept so that a text found too long can be undone as a whole. The length is only known
        // once the names are in place, since it depends on the number of sub-parameters as well as
        // on the texts.
        const std::vector<EncSubParam> before = params;
        const std::vector<std::string> texts = split(f[field], ';');
        // Surplus texts are ignored, and sub-parameters beyond the last text keep what they had.
        // Only a vector splits its text at the comma; the other types keep it as part of the text.
        for (size_t i = 0; i < params.size() && i < texts.size(); ++i) {
          EncSubParam &p = params[i];
          const std::vector<std::string> parts = split(texts[i], ',');
          const std::string first = p.type == 'v' ? parts[0] : texts[i];
          const std::string second = p.type == 'v' && parts.size() > 1 ? parts[1] : "";
          (names ? p.name : p.description) = first;
          (names ? p.name2 : p.description2) = second;
        }
        const size_t length = qvsim::enc_sub_text(params, !names).size();
        if (length > QVPROTOCOL_MAX_TEXT) {
          params = before;
          refused->push_back({field, length});
        }
      }
    };
    // Taken before retype, so the fallback below can undo the new types and the texts applied on
    // top of them in one step.
    const ParamEntry untyped = e;
    std::vector<Refusal> refused;
    const bool typed = f.count("types") && carried("types", f["types"].size());
    if (typed) retype(e, f["types"]);
    give_texts(e.query.params, &refused);
    // New types alone lengthen the texts the set already had: then they are
    // refused, and the texts given go onto the sub-parameters the set keeps.
    for (const bool names : {true, false}) {
      const size_t length = qvsim::enc_sub_text(e.query.params, !names).size();
      if (!typed || length <= QVPROTOCOL_MAX_TEXT) continue;
      fail(key + ".types", std::string(names ? "sub-name" : "sub-description") + " text of " + std::to_string(length) +
                               " bytes, the host takes at most " + std::to_string(QVPROTOCOL_MAX_TEXT));
      e = untyped;
      // These refusals were measured against the types now undone. A text too long for five
      // sub-parameters may fit two, so the texts are tried afresh and only the second result is
      // reported.
      refused.clear();
      give_texts(e.query.params, &refused);
      break;
    }
    for (const Refusal &r : refused)
      fail(key + "." + r.field, "text of " + std::to_string(r.length) + " bytes, the host takes at most " +
                                    std::to_string(QVPROTOCOL_MAX_TEXT));
    if (f.count("name") && carried("name", f["name"].size())) e.query.name = f["name"];
    if (f.count("description") && carried("description", f["description"].size()))
      e.query.description = f["description"];
    long long n;
    if (f.count("flags")) {
      if (parse_long(f["flags"], &n) && n >= 0 && n <= 255) e.query.flags = static_cast<uint8_t>(n);
      else fail(key + ".flags", "bad number");
    }
    if (f.count("list_id")) {
      if (parse_long(f["list_id"], &n) && n >= 0 && n <= 255) e.query.list_id = static_cast<uint8_t>(n);
      else fail(key + ".list_id", "bad number");
    }
    if (f.count("status")) {
      if (parse_long(f["status"], &n) && n >= 0 && n <= 255) e.status = static_cast<uint8_t>(n);
      else fail(key + ".status", "bad number");
    }
    if (f.count("values")) {
      std::vector<EncValue> values;
      // By now e.types() is the final type text, whether the new types were taken or refused, so
      // the values are checked against what the device will serve.
      if (parse_values(e.types(), f["values"], &values)) {
        e.values = values;
      } else {
        // Zeros, not whatever the set held before: a built-in set of the
        // same id would otherwise show through as if it were the value given.
        fail(key + ".values", "values do not match the types '" + e.types() + "'");
        for (EncValue &v : e.values) v = zero_of(v.type);
      }
    }
    if (f.count("ranges")) {
      // One range per sub-parameter: "0:10;-;-5:5" limits the first to 0 to 10, clears the range
      // of the second and limits the third to -5 to 5. Sub-parameters past the last field, and
      // those with a bad field, keep the range they had.
      std::vector<std::string> ranges = split(f["ranges"], ';');
      for (size_t i = 0; i < e.query.params.size() && i < ranges.size(); ++i) {
        EncSubParam &p = e.query.params[i];
        size_t colon = ranges[i].find(':');
        long long lo, hi;
        if (ranges[i] == "-" || ranges[i].empty()) {
          p.has_range = false;
        } else if (colon != std::string::npos && parse_long(ranges[i].substr(0, colon), &lo) &&
                   parse_long(ranges[i].substr(colon + 1), &hi)) {
          p.has_range = true;
          p.min = static_cast<int32_t>(lo);
          p.max = static_cast<int32_t>(hi);
        } else {
          fail(key + ".ranges", "bad range '" + ranges[i] + "'");
        }
      }
    }
    s.set(std::move(e));
  }
  // List entries params.q.<id>.entry.0, .1, ... in order; the list set's
  // count follows them unless its values were given.
  for (auto &set : sets) {
    const uint8_t id = static_cast<uint8_t>(set.first);
    const ParamEntry *e = s.find(id);
    // Without an entry.0 the list keeps what it had. The check for a null set is needed because
    // the set may have been removed above. Nothing in this loop adds or removes sets, so the
    // pointer stays valid throughout.
    if (!e || !set.second.count("entry.0")) continue;
    auto &entries = s.entries_of(id);
    entries.clear();
    // Counting stops at the first gap: with entry.0, entry.1 and entry.3 given, two entries are
    // loaded. A bad entry also ends the list, and the entries before it stay.
    for (int k = 0; set.second.count("entry." + std::to_string(k)); ++k) {
      std::vector<EncValue> values;
      const std::string key = qprefix + std::to_string(set.first) + ".entry." + std::to_string(k);
      if (!parse_values(e->types(), set.second["entry." + std::to_string(k)], &values)) {
        fail(key, "values do not match the types '" + e->types() + "'");
        break;
      }
      entries.push_back(values);
    }
    ParamEntry *list = s.find(static_cast<uint8_t>(e->query.list_id));
    auto given = sets.find(list ? list->query.id : 0);
    // Three loaded entries set the count to 3, so the host reads a length that agrees with the
    // list. Values given for the list set win, which lets a scenario announce a count that differs
    // from the entries.
    if (list && (given == sets.end() || !given->second.count("values")) && !list->values.empty() && list->values[0].type == 'i')
      list->values[0].i = static_cast<int32_t>(entries.size());
  }
  // Soft keys params.soft_key.0, .1, ... in order.
  for (int k = 0;; ++k) {
    const std::string key = "params.soft_key." + std::to_string(k);
    if (!sc.has(key)) break;
    std::vector<EncValue> values;
    // These six types have to match those of the built-in soft key set: four integers, then the
    // two corners. Keys read here are appended to entries the soft key set may already hold.
    if (!parse_values("iiiivv", sc.get(key), &values)) {
      fail(key, "expected v0;v1;v2;v3;x,y;x,y");
      break;
    }
    s.soft_keys.push_back(values);
  }
  // -1 stands for "not given"; the count set then reports the number of keys loaded. Three keys
  // and no count give 3, while an explicit 0 gives 0 whatever the keys. This runs after the sets,
  // so it replaces a value given for the count set itself.
  s.soft_key_count = sc.get_int("params.soft_key_count", -1);
  if (ParamEntry *count = s.find(kSoftKeyCountQuery)) {
    if (!count->values.empty() && count->values[0].type == 'i')
      count->values[0].i = static_cast<int32_t>(s.soft_key_count >= 0 ? s.soft_key_count
                                                                          : static_cast<int64_t>(s.soft_keys.size()));
  }
  if (sc.has("params.order")) {
    std::vector<uint8_t> order;
    for (const std::string &field : split(sc.get("params.order"), ',')) {
      long long id;
      if (parse_long(field, &id) && id >= 1 && id <= 255) order.push_back(static_cast<uint8_t>(id));
      else fail("params.order", "bad parameter id '" + field + "'");
    }
    s.reorder(order);
  }
  return s;
}

// The pointer leads into entries_, so it must not be kept across a set that adds an entry, a
// remove or a reorder.
ParamEntry *ParamStore::find(uint8_t id) {
  for (auto &e : entries_)
    if (e.query.id == id) return &e;
  return nullptr;
}

const ParamEntry *ParamStore::find(uint8_t id) const {
  for (const auto &e : entries_)
    if (e.query.id == id) return &e;
  return nullptr;
}

// Replacing in place keeps the position of an existing set; a new id goes to the end.
void ParamStore::set(ParamEntry e) {
  if (ParamEntry *old = find(e.query.id)) *old = std::move(e);
  else entries_.push_back(std::move(e));
}

bool ParamStore::remove(uint8_t id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const ParamEntry &e) { return e.query.id == id; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

int ParamStore::index_of(uint8_t id) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].query.id == id) return static_cast<int>(i);
  return -1;
}

// Lets callers treat the soft key set like any other list although its entries live in a member of
// their own. The reference is to the stored list, so changes made through it change the store.
std::vector<std::vector<EncValue>> &ParamStore::entries_of(uint8_t id) {
  return id == kSoftKeyQuery ? soft_keys : lists[id];
}

bool ParamStore::is_list_entry(uint8_t id) const {
  const ParamEntry *e = find(id);
  return e && e->query.list_id != 0;
}

// More than one set can hang on the same list set. A list_id of 0 means "no list", so asking for 0
// gives nothing instead of the sets that belong to no list.
std::vector<uint8_t> ParamStore::entry_sets_of(uint8_t list_id) const {
  std::vector<uint8_t> ids;
  for (const auto &e : entries_)
    if (e.query.list_id == list_id && list_id != 0) ids.push_back(static_cast<uint8_t>(e.query.id));
  return ids;
}

// Moves the named sets to the front and leaves the others behind them in their old order. Sets 1,
// 2, 3, 4 with {3, 1, 3} become 3, 1, 2, 4: the second 3 is no longer found and is skipped, as is
// an unknown id.
void ParamStore::reorder(const std::vector<uint8_t> &first) {
  std::vector<ParamEntry> ordered;
  for (uint8_t id : first) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const ParamEntry &e) { return e.query.id == id; });
    if (it == entries_.end()) continue;
    ordered.push_back(std::move(*it));
    entries_.erase(it);
  }
  for (auto &e : entries_) ordered.push_back(std::move(e));
  entries_ = std::move(ordered);
}

// Writes the text form that parse_values reads: the integer 5, the float 1.5 and the vector 3,4
// give "5;1.5;3,4". Nine significant digits are enough to bring a float back unchanged.
std::string ParamStore::format_values(const std::vector<EncValue> &values) {
  std::string out;
  char buf[64];
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ';';
    const EncValue &v = values[i];
    switch (v.type) {
      case 'f': {
        locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
        // Switches the locale of this thread only. The old one must be restored before c is freed,
        // or the thread would go on using a freed locale.
        locale_t old = uselocale(c);
        snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v.f));
        uselocale(old);
        freelocale(c);
        out += buf;
        break;
      }
      case 's':
        out += v.s;
        break;
      case 'v':
        out += std::to_string(v.v[0]) + "," + std::to_string(v.v[1]);
        break;
      default:
        out += std::to_string(v.i);
        break;
    }
  }
  return out;
}

bool ParamStore::parse_values(const std::string &types, const std::string &text, std::vector<EncValue> *out) {
  // No types and no text mean no values. This needs its own case, because split would return one
  // empty field and the counts would not match.
  std::vector<std::string> fields = types.empty() && text.empty() ? std::vector<std::string>() : split(text, ';');
  if (fields.size() != types.size()) return false;
  // The result is built aside and handed over only when each field has been read, so a failed call
  // leaves *out as it was.
  std::vector<EncValue> values;
  for (size_t i = 0; i < types.size(); ++i) {
    long long a, b;
    float f;
    switch (types[i]) {
      case 'i':
        if (!parse_long(fields[i], &a)) return false;
        values.push_back(EncValue::Int(static_cast<int32_t>(a)));
        break;
      case 'f':
        if (!parse_float(fields[i], &f)) return false;
        values.push_back(EncValue::Float(f));
        break;
      case 's':
        values.push_back(EncValue::Str(fields[i]));
        break;
      case 'v': {
        size_t comma = fields[i].find(',');
        if (comma == std::string::npos || !parse_long(fields[i].substr(0, comma), &a) ||
            !parse_long(fields[i].substr(comma + 1), &b))
          return false;
        values.push_back(EncValue::Vector(static_cast<int32_t>(a), static_cast<int32_t>(b)));
        break;
      }
      default:
        return false;
    }
  }
  *out = std::move(values);
  return true;
}

// ------------------------------------------------------------------ ParamReply

ParamReply ParamReply::accept(uint8_t command, std::vector<uint8_t> payload) {
  ParamReply r;
  r.echo = command;
  r.status = 0;
  r.payload = std::move(payload);
  return r;
}

ParamReply ParamReply::refuse(uint8_t command, uint8_t status) {
  ParamReply r;
  r.echo = command;
  // Status 0 is what accept uses, so a refusal asked for with 0 is turned into 1 to keep the two
  // apart.
  r.status = status ? status : 1;
  return r;
}

// Differs from refuse in the echo: a refusal echoes the command, while this answer carries a fixed
// echo in its place.
ParamReply ParamReply::unsupported() {
  ParamReply r;
  r.echo = kParamUnsupportedEcho;
  r.status = 1;
  return r;
}

// An empty function is ignored, so run never calls one. Registering the same command and layer
// again replaces the earlier handler, while other layers stay and remain reachable through
// forward.
void register_param_command(uint8_t command, ParamCommandFn fn, int layer) {
  if (!fn) return;
  CommandRegistry &r = command_registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.commands[command][layer] = std::move(fn);
}

bool unregister_param_command(uint8_t command, int layer) {
  CommandRegistry &r = command_registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto c = r.commands.find(command);
  if (c == r.commands.end()) return false;
  bool erased = c->second.erase(layer) != 0;
  if (c->second.empty()) r.commands.erase(c);
  return erased;
}

// ----------------------------------------------------------------- ParamServer

struct ParamServer::Unit {
  ParamStore factory;    // as the scenario gave it
  ParamStore committed;  // what a restart keeps
  ParamStore working;    // what reads answer
  // The next entry to read or write, by id of the entry set. It sits in the unit, so the devices
  // of one bus share it.
  std::map<uint8_t, size_t> cursors;
};

namespace {

// The unit of each bus: the store its devices share. Entries of buses that
// are gone are dropped on the next look-up.
struct UnitRegistry {
  std::mutex mutex;
  // The weak pointer keeps the registry from holding a bus alive. The unit is held strongly, so
  // the state lasts while its bus exists, even if its devices come and go.
  std::vector<std::pair<std::weak_ptr<SimBus>, std::shared_ptr<ParamServer::Unit>>> units;
};

UnitRegistry &unit_registry() {
  static UnitRegistry r;
  return r;
}

}  // namespace

ParamServer::ParamServer(SimDevice &dev, const Scenario &scenario)
    : dev_(&dev), scenario_(scenario), unit_(std::make_shared<Unit>()) {
  std::string error;
  unit_->factory = ParamStore::from_scenario(scenario, &error);
  // Errors in the scenario are logged and the device still starts with what could be read.
  if (!error.empty()) QV_ERROR("Simulated parameter store: %s\n", error.c_str());
  unit_->committed = unit_->factory;
  unit_->working = unit_->factory;
  // The product id serves as the key unless the scenario gives one within -1 to 0xFFFF; 65536, for
  // example, falls back to the product id.
  key_ = static_cast<int32_t>(scenario.get_int("params.key", dev.info().product_id));
  if (key_ < -1 || key_ > 0xFFFF) key_ = dev.info().product_id;
}

// Joins the devices of a bus into one unit. The first server to attach contributes the unit it was
// built with; later ones drop their own and take that one. The registry mutex is taken before the
// server's own, so code that needs both must keep this order.
void ParamServer::on_attach(SimDevice &dev) {
  auto bus = dev.bus();
  if (!bus) return;
  UnitRegistry &r = unit_registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.units.erase(std::remove_if(r.units.begin(), r.units.end(), [](const auto &u) { return u.first.expired(); }),
                r.units.end());
  for (auto &u : r.units) {
    if (u.first.lock() != bus) continue;
    std::lock_guard<std::recursive_mutex> own(mutex_);
    // A server that comes back with the same unit keeps its working values. One that joins puts
    // the shared working store back to the committed state, so uncommitted changes are lost for
    // the other devices of the bus too.
    if (u.second != unit_) {
      // A device of a unit that was on the bus before: it starts from what
      // the unit committed.
      unit_ = u.second;
      unit_->working = unit_->committed;
      unit_->cursors.clear();
    }
    return;
  }
  r.units.emplace_back(bus, unit_);
}

// Takes no lock and returns the shared working store itself. Command handlers may use it because
// request and read call them with mutex_ held; the next attach can put another unit behind it, so
// do not keep the reference.
ParamStore &ParamServer::store() { return unit_->working; }

void ParamServer::commit_store() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  unit_->committed = unit_->working;
}

// The committed store is overwritten as well, so the reset outlives a restart. The cursors go back
// to the start because the lists they point into have been replaced.
void ParamServer::factory_reset_store() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  unit_->working = unit_->factory;
  unit_->committed = unit_->factory;
  unit_->cursors.clear();
}

// A set that has no cursor yet gets one at 0.
size_t &ParamServer::list_cursor(uint8_t id) { return unit_->cursors[id]; }

// The scenario of the bus is asked first and on each call, so a change made to it while the device
// runs takes effect with the next command. The scenario given at construction is the fallback.
std::string ParamServer::value(const std::string &key, const std::string &fallback) const {
  if (auto bus = dev_->bus()) {
    Scenario live = bus->scenario();
    if (live.has(key)) return live.get(key);
  }
  return scenario_.get(key, fallback);
}

int64_t ParamServer::value_int(const std::string &key, int64_t fallback) const {
  Scenario one;
  // The text goes through a one-key scenario so that get_int reads it by the same rules as other
  // scenario numbers.
  one.set(key, value(key, ""));
  return one.get_int(key, fallback);
}

ParamReply ParamServer::run(const ParamRequest &request, int below_layer) {
  int layer = 0;
  ParamCommandFn fn;
  if (!find_command(request.command, below_layer, &layer, &fn)) return ParamReply::unsupported();
  // The layer is saved because forward calls run again from inside a handler. With layers 20, 10
  // and 0, the handler at 20 forwards to 10; on return the value is 20 again, so a second forward
  // from it reaches 10 and not 0.
  int saved = running_layer_;
  running_layer_ = layer;
  ParamReply reply = fn(*this, request);
  running_layer_ = saved;
  return reply;
}

// Meant for use inside a handler, where running_layer_ names the caller's layer. If no lower layer
// serves the command, the answer is the unsupported one.
ParamReply ParamServer::forward(const ParamRequest &request) { return run(request, running_layer_); }

void ParamServer::request(uint8_t command, const uint8_t *payload, size_t length, size_t reply_capacity,
                          bool complete) {
  // The mutex is recursive because the handlers run under it and call back into methods that lock
  // it again, such as descriptor.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ParamRequest req;
  req.command = command;
  if (length > 0 && payload) req.payload.assign(payload, payload + length);
  req.reply_capacity = reply_capacity;
  req.complete = complete;
  // Recorded before the outcome is known, so refused and incomplete requests show up too. Once the
  // limit is reached, new requests are left out and the old ones stay.
  if (transcript_.size() < kTranscriptLimit) transcript_.push_back(req);
  // Cleared before the handler runs, so a poll left by the previous command cannot replace this
  // answer, while one set up by this handler stays in force.
  poll_ = nullptr;
  command_ = command;

  ParamReply reply;
  std::vector<std::string> unsupported = split(value("params.unsupported", ""), ',');
  bool refused = std::any_of(unsupported.begin(), unsupported.end(), [&](const std::string &s) {
    long long n;
    return parse_long(s, &n) && n == command;
  });
  // The scenario's list of unsupported commands comes first, so such a command answers the same
  // way even when its payload is incomplete. An incomplete request never reaches a handler, which
  // can therefore trust the payload length it sees.
  if (refused) reply = ParamReply::unsupported();
  else if (!complete) reply = ParamReply::refuse(command);
  else reply = run(req, kTopLayer);
  // A longer answer is cut without an error. Answers that come from poll_ do not pass here; the
  // transport functions limit those when they copy them.
  if (reply.payload.size() > reply_capacity) reply.payload.resize(reply_capacity);
  reply_ = reply;
  has_reply_ = true;
}

// Can be called repeatedly: it returns the stored reply again, or asks poll_ for a fresh one when
// a command is still in progress. Before the first request it gives the unsupported answer.
ParamReply ParamServer::read() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ParamReply r;
  if (!has_reply_) {
    r = ParamReply::unsupported();
    return r;
  }
  if (poll_) reply_ = poll_(*this);
  r = reply_;
  // Faults of the scenario, for the command now answered.
  const std::string fault = value("params.fault." + std::to_string(command_), "");
  // Flipping the top bit makes sure the echo differs from the real one: 0x12 becomes 0x92.
  if (fault == "echo") r.echo = static_cast<uint8_t>(r.echo ^ 0x80);
  else if (fault == "status") r.status = 1;
  else if (fault == "silent") r.silent = true;
  else if (fault.compare(0, 7, "length:") == 0) {
    // Only the announced length changes; the payload stays as it is, so the two can disagree in
    // either direction.
    long long n;
    if (parse_long(fault.substr(7), &n) && n >= 0 && n <= 0xFFFF) r.announced_length = static_cast<int>(n);
  }
  return r;
}

// Encoded anew on each call. An index past the last set gives an empty vector, which query_part
// turns into a refusal.
std::vector<uint8_t> ParamServer::descriptor(size_t index) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const ParamStore &s = unit_->working;
  if (index >= s.entries().size()) return {};
  return qvsim::enc_descriptor_scrambled(s.entries()[index].query, key_);
}

std::vector<uint8_t> ParamServer::answer_message(const ParamEntry &e) const {
  // A set with status 0 is sent without values even though the store still holds them; a later
  // write makes it valid again.
  return qvsim::enc_message_scrambled(static_cast<uint8_t>(e.query.id), e.status, e.status ? e.values
                                                                                           : std::vector<EncValue>(),
                                      key_);
}

std::vector<ParamRequest> ParamServer::transcript() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return transcript_;
}

void ParamServer::clear_transcript() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  transcript_.clear();
}

int ParamServer::on_hid_set_feature(SimDevice &dev, int interface, const uint8_t *report, size_t length) {
  if (length < 1 || report[0] != QVLINK_HID_REPORT_ID) return kUnhandled;
  if (length < 4) return -1;
  // The report holds its id, the command, two length bytes with the low one first, and the
  // payload. In a 64-byte report there is room for 60 bytes; if it claims 100, those 60 are passed
  // on and the request is marked incomplete.
  const size_t n = report[2] | report[3] << 8;
  const size_t room = length - 4;
  // Answers have one header byte more, the status, so a 64-byte report can carry 59 bytes back.
  // This takes the report that fetches the answer to be as long as this one.
  const size_t capacity = length >= 5 ? length - 5 : 0;
  request(report[1], report + 4, std::min(n, room), capacity, n <= room);
  return static_cast<int>(length);
}

int ParamServer::on_hid_get_feature(SimDevice &dev, int interface, uint8_t *report, size_t length) {
  if (length < 1 || report[0] != QVLINK_HID_REPORT_ID) return kUnhandled;
  ParamReply r = read();
  if (r.silent || length < 5) return -1;
  // Clears what the caller's buffer held, so bytes behind a short payload read as zero.
  memset(report + 1, 0, length - 1);
  report[1] = r.echo;
  report[2] = r.status;
  const size_t n = std::min(r.payload.size(), length - 5);
  // Normally the number of bytes copied; a length fault replaces it without changing what is
  // copied. A value of 300 is written as 0x2C, 0x01.
  const size_t announced = r.announced_length >= 0 ? static_cast<size_t>(r.announced_length) : n;
  report[3] = static_cast<uint8_t>(announced & 0xFF);
  report[4] = static_cast<uint8_t>(announced >> 8);
  if (n) memcpy(report + 5, r.payload.data(), n);
  return static_cast<int>(length);
}

std::vector<uint8_t> ParamServer::bulk_answer() {
  ParamReply r = read();
  if (r.silent) return {};
  // The frame has a fixed size and is padded with zeros. An empty vector, returned above, stands
  // for a device that does not answer.
  std::vector<uint8_t> out(QVLINK_BULK_FRAME_SIZE, 0);
  memcpy(out.data(), "ACK!", 4);
  out[4] = r.echo;
  out[5] = r.status;
  const size_t n = std::min(r.payload.size(), out.size() - QVLINK_BULK_GET_HEADER);
  const size_t announced = r.announced_length >= 0 ? static_cast<size_t>(r.announced_length) : n;
  out[6] = static_cast<uint8_t>(announced & 0xFF);
  out[7] = static_cast<uint8_t>(announced >> 8);
  if (n) memcpy(out.data() + QVLINK_BULK_GET_HEADER, r.payload.data(), n);
  return out;
}

// ------------------------------------------------------------ built-in commands

namespace {

bool guard_ok(const ParamRequest &req) {
  // The size has to be tested first, since load_u32 reads four bytes without looking.
  return req.payload.size() >= 4 && load_u32(req.payload.data()) == QVLINK_QUERY_GUARD;
}

// The fault the scenario gives for reads, writes or wipes of set id.
std::string set_fault(ParamServer &s, uint8_t id, const char *what) {
  return s.value("params.q." + std::to_string(id) + ".fault." + what, "");
}

// An id other than `id`, for answers that name the wrong set.
uint8_t other_id(uint8_t id) { return id == 255 ? 1 : static_cast<uint8_t>(id + 1); }

// The answer of a faulty set, or nothing when the fault is not one of these.
std::optional<ParamReply> fault_reply(const std::string &fault, const ParamRequest &req, uint8_t id, bool message,
                                      int32_t key) {
  if (fault == "refuse") return ParamReply::refuse(req.command);
  if (fault == "silent") {
    ParamReply r = ParamReply::accept(req.command);
    r.silent = true;
    return r;
  }
  // The reply looks successful but names another set. Reads are answered with a message and writes
  // with a set answer, so the fault takes the same form. Id 255 wraps to 1, never to 0.
  if (fault == "other")
    return ParamReply::accept(req.command, message ? qvsim::enc_message_scrambled(other_id(id), 1, {}, key)
                                                   : qvsim::enc_set_answer(other_id(id), 1, key));
  return std::nullopt;
}

ParamReply read_parameter(ParamServer &s, const ParamRequest &req) {
  if (req.payload.empty()) return ParamReply::refuse(req.command);
  uint8_t id = req.payload[0];
  // The id arrives scrambled and is restored in place. Reads use the Request stream, while writes
  // and wipes use the Message stream, so the two cannot be swapped.
  qvsim::enc_scramble(&id, 1, EncStream::Request, s.key(), false);
  if (auto faulty = fault_reply(set_fault(s, id, "read"), req, id, true, s.key())) return *faulty;
  ParamStore &store = s.store();
  const ParamEntry *e = store.find(id);
  // An unknown id is not refused: the command succeeds and the message says with status 0 that
  // there are no values.
  if (!e) return ParamReply::accept(req.command, qvsim::enc_message_scrambled(id, 0, {}, s.key()));
  // Reading a list set starts its entries again.
  for (uint8_t entry_id : store.entry_sets_of(id)) s.list_cursor(entry_id) = 0;
  if (e->query.list_id != 0) {
    const auto &entries = store.entries_of(id);
    size_t &cursor = s.list_cursor(id);
    // Each read gives the next entry. With two entries, the first two reads return them, the third
    // returns status 0 without values and rewinds, and the fourth starts over with the first
    // entry.
    if (cursor >= entries.size()) {
      cursor = 0;
      return ParamReply::accept(req.command, qvsim::enc_message_scrambled(id, 0, {}, s.key()));
    }
    return ParamReply::accept(req.command, qvsim::enc_message_scrambled(id, 1, entries[cursor++], s.key()));
  }
  return ParamReply::accept(req.command, s.answer_message(*e));
}

// A one-byte write: the set goes back to having no valid values.
ParamReply wipe_parameter(ParamServer &s, const ParamRequest &req) {
  // write_parameter calls this only with a payload of exactly one byte.
  uint8_t id = req.payload[0];
  qvsim::enc_scramble(&id, 1, EncStream::Message, s.key(), false);
  if (auto faulty = fault_reply(set_fault(s, id, "wipe"), req, id, false, s.key())) return *faulty;
  ParamStore &store = s.store();
  ParamEntry *e = store.find(id);
  if (!e) return ParamReply::refuse(req.command);
  // Clearing the status is enough, since answer_message sends no values without it. Wiping a list
  // set also empties the lists that hang on it. For a set that is itself a list entry nothing is
  // changed, yet the command is accepted.
  if (e->query.list_id == 0) {
    e->status = 0;
    for (uint8_t entry_id : store.entry_sets_of(id)) {
      store.entries_of(entry_id).clear();
      s.list_cursor(entry_id) = 0;
    }
    if (id == kSoftKeyCountQuery) store.soft_key_count = 0;
  }
  return ParamReply::accept(req.command, qvsim::enc_set_answer(id, 1, s.key()));
}

// Largest list a write of the list set's count may ask for.
constexpr int32_t kMaxListEntries = 256;

// Handles three cases: a list entry, a list set's count and a plain set. The checks of each case
// come before its first change, so a refused write leaves the store and the cursors as they were.
ParamReply write_parameter(ParamServer &s, const ParamRequest &req) {
  if (req.payload.empty()) return ParamReply::refuse(req.command);
  if (req.payload.size() == 1) return wipe_parameter(s, req);
  std::vector<uint8_t> plain = req.payload;
  qvsim::enc_scramble(plain, EncStream::Message, s.key(), false);
  ParamStore &store = s.store();
  ParamEntry *e = store.find(plain[0]);
  // The host leaves a message of a set without values unscrambled.
  if (!e || e->query.params.empty()) {
    // The raw byte is tried only when the unscrambled id names no set or one without values, and
    // it counts only if it names a set without values. A normal write therefore keeps its
    // unscrambled reading.
    ParamEntry *bare = store.find(req.payload[0]);
    if (bare && bare->query.params.empty()) {
      plain = req.payload;
      e = bare;
    }
  }
  if (!e) return ParamReply::refuse(req.command);
  const uint8_t id = static_cast<uint8_t>(e->query.id);
  if (auto faulty = fault_reply(set_fault(s, id, "write"), req, id, false, s.key())) return *faulty;
  qvsim::DecodedMessage msg;
  // Parsing against the set's types comes before the range check, which uses one index for the
  // sub-parameters and the parsed values.
  if (!qvsim::enc_parse_message(plain.data(), plain.size(), e->types(), &msg)) return ParamReply::refuse(req.command);
  for (size_t i = 0; i < e->query.params.size(); ++i) {
    const EncSubParam &p = e->query.params[i];
    const EncValue &v = msg.values[i];
    // Both limits are allowed: for a range of 1 to 20, 20 passes and 21 is refused. Only integers
    // are checked.
    if (p.has_range && (v.type == 'i' && (v.i < p.min || v.i > p.max))) return ParamReply::refuse(req.command);
  }
  if (e->query.list_id != 0) {
    // The next entry of the list, within the count the list set was given.
    auto &entries = store.entries_of(id);
    size_t &cursor = s.list_cursor(id);
    // After a count of 2 has been written, two writes fill the entries and a third is refused.
    // Reads move the same cursor, so reading this set in the middle of a series of writes shifts
    // where the next one lands.
    if (cursor >= entries.size()) return ParamReply::refuse(req.command);
    entries[cursor++] = msg.values;
    return ParamReply::accept(req.command, qvsim::enc_set_answer(id, 1, s.key()));
  }
  const std::vector<uint8_t> entry_sets = store.entry_sets_of(id);
  if (!entry_sets.empty() && !msg.values.empty() && msg.values[0].type == 'i') {
    const int32_t n = msg.values[0].i;
    if (n < 0 || n > kMaxListEntries) return ParamReply::refuse(req.command);
    for (uint8_t entry_id : entry_sets) {
      const ParamEntry *entry = store.find(entry_id);
      std::vector<EncValue> zeros;
      for (char t : entry->types()) zeros.push_back(zero_of(t));
      // Growing adds zero entries and shrinking cuts off the end; entries below the new count keep
      // their values. The cursor then returns to 0, so the writes that follow fill the list from
      // its start.
      store.entries_of(entry_id).resize(static_cast<size_t>(n), zeros);
      s.list_cursor(entry_id) = 0;
    }
  }
  e->values = msg.values;
  // Makes the set valid again, for example after a wipe.
  e->status = 1;
  if (e->query.id == kSoftKeyCountQuery && !e->values.empty()) store.soft_key_count = e->values[0].i;
  return ParamReply::accept(req.command, qvsim::enc_set_answer(id, 1, s.key()));
}

ParamReply query_count(ParamServer &s, const ParamRequest &req) {
  if (!guard_ok(req)) return ParamReply::refuse(req.command);
  std::vector<uint8_t> out;
  push_u32(out, static_cast<uint32_t>(s.store().entries().size()));
  return ParamReply::accept(req.command, out);
}

ParamReply query_part(ParamServer &s, const ParamRequest &req) {
  if (req.payload.size() < 6 || !guard_ok(req)) return ParamReply::refuse(req.command);
  const size_t index = req.payload[4];
  const size_t part = req.payload[5];
  std::vector<uint8_t> desc = s.descriptor(index);
  // The total size travels in two bytes, so a longer descriptor could not be announced.
  if (desc.empty() || desc.size() > 0xFFFF) return ParamReply::refuse(req.command);
  // Four bytes of the reply go to the header, and the size of a part has one byte there, which
  // caps it at 255. The scenario can make parts smaller but not larger.
  size_t chunk = req.reply_capacity > 4 ? std::min<size_t>(req.reply_capacity - 4, 255) : 0;
  int64_t asked = s.value_int("params.part_size", 0);
  if (asked > 0) chunk = std::min(chunk, static_cast<size_t>(asked));
  // Without this check a reply with no room for data would be answered with empty parts, and the
  // host would never get further.
  if (chunk == 0) return ParamReply::refuse(req.command);
  // With 59 bytes of capacity a part holds 55. A descriptor of 600 bytes then ends with part 10,
  // which starts at 550 and holds 50 bytes; part 11 would start at 605 and is refused. The
  // capacity must stay the same over a series, or the parts would no longer join up.
  const size_t start = part * chunk;
  if (start >= desc.size()) return ParamReply::refuse(req.command);
  const size_t n = std::min(chunk, desc.size() - start);
  std::vector<uint8_t> out = {static_cast<uint8_t>(desc.size() & 0xFF), static_cast<uint8_t>(desc.size() >> 8),
                              static_cast<uint8_t>(part), static_cast<uint8_t>(n)};
  out.insert(out.end(), desc.begin() + static_cast<long>(start), desc.begin() + static_cast<long>(start + n));
  return ParamReply::accept(req.command, out);
}

ParamReply set_query_version(ParamServer &s, const ParamRequest &req) {
  if (req.payload.size() < 4) return ParamReply::refuse(req.command);
  s.set_host_query_version(load_u32(req.payload.data()));
  // The four bytes are sent back unchanged, so the host can see which version was taken.
  return ParamReply::accept(req.command, std::vector<uint8_t>(req.payload.begin(), req.payload.begin() + 4));
}

ParamReply get_query_version(ParamServer &s, const ParamRequest &req) {
  std::vector<uint8_t> out;
  push_u32(out, static_cast<uint32_t>(s.value_int("params.query_version", 0)));
  return ParamReply::accept(req.command, out);
}

// These take the default layer. A handler registered at a higher one is called instead and can
// still reach these through forward.
void add_param_commands() {
  register_param_command(QVLINK_CMD_READ_PARAMETER, read_parameter);
  register_param_command(QVLINK_CMD_WRITE_PARAMETER, write_parameter);
  register_param_command(QVLINK_CMD_GET_QUERY_COUNT, query_count);
  register_param_command(QVLINK_CMD_GET_QUERY, query_part);
  register_param_command(QVLINK_CMD_SET_QUERY_VERSION, set_query_version);
  register_param_command(QVLINK_CMD_GET_QUERY_VERSION, get_query_version);
}

// Its constructor registers the commands during static initialisation, before any device needs
// them; this works because the registry is built on first use.
struct ParamCommandsRegistrar {
  ParamCommandsRegistrar() { add_param_commands(); }
} g_param_commands;

// Each device gets a server with a unit of its own; on_attach later merges those on the same bus.
// Other kinds of device, and scenarios that turn params.serve off, get no server.
void add_param_server(SimDevice &dev, const Scenario &sc) {
  if (!sc.get_bool("params.serve", true)) return;
  switch (dev.kind()) {
    case DeviceKind::Normal:
    case DeviceKind::Bridge:
    case DeviceKind::Controller:
      dev.add_handler(std::make_shared<ParamServer>(dev, sc));
      break;
    default:
      break;
  }
}

}  // namespace

TOUCHSIM_PERSONALITY(params, add_param_server);

}  // namespace sim
