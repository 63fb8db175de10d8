// The device side of the parameter protocol on the simulated touch device:
// a parameter store the scenario fills, and the query server that answers the
// numbered parameter commands on both framings of the parameter channel.
//
//  - Normal firmware: HID feature report 255 on the vendor HID interface. A
//    set report (0xFF, command, length, payload) runs the command; a get
//    report is answered with (0xFF, echo, status, length, payload) of the
//    last command.
//  - Bridge board and controller kinds: the command words "QVPS" (256 bytes
//    follow: command, length, payload, zeros) and "QVPG" (answered with 260
//    bytes: "ACK!", echo, status, length, payload, zeros) on the bulk pipe.
//
// Commands served here (payloads little-endian):
//    6  read parameter: the one-byte get request (request keystream); the
//       answer is the parameter message (message keystream), status 0 for a
//       set that was wiped or never had values.
//    7  write parameter: a set message (message keystream); the values are
//       stored, the set becomes valid and the answer is the query id with
//       status 1 (request keystream). A message that does not fit its query
//       is refused. A one-byte payload (the id, message keystream) wipes the
//       set: its reads answer status 0 until it is written again.
//
// The store belongs to the unit, not to one enumeration of it: every device
// of a bus (normal firmware, bridge, controller) serves the same store, and
// it survives restarts and re-enumerations. Writes and wipes change a working
// copy that reads answer; commit (13) keeps it; a device that comes onto the
// bus (after a restart, say) starts from what was committed; factory wipe
// (12) returns to the store the scenario gave.
//
// Lists: a set whose descriptor has list_id L describes the entries of list
// set L (the soft keys are such a list: entry 9 of list 8). Reading L starts
// the entries again; each read of the entry set answers the next entry,
// status 0 after the last. Writing L with count n keeps n entries (missing
// ones read as zeros) and starts again; each write of the entry set fills the
// next, and one past n is refused. Wiping L empties the list; wiping the
// entry set is acknowledged and changes nothing.
//   14  query count: guard word (QVLINK_QUERY_GUARD); answers the count, 32 bits.
//   15  query descriptor part: guard word, index, part; answers total length
//       (16 bits), part, data length n, n bytes of the scrambled descriptor
//       (descriptor keystream).
//   16  set query version: 32 bits; answers the 4 bytes back.
//   17  get query version: answers the device's version, 32 bits.
// Any other command is answered as not supported: echo 0xEE, status 1.
// Further commands are added with register_param_command (below), the same
// way as command words: the highest layer wins; a handler may forward() to
// the one below.
//
// Scenario keys (prefix "params."; faults are read live from the bus). A
// descriptor text the host cannot take whole (more than 127 bytes as the
// device serves it: a set's sub-parameter names, and their descriptions,
// travel as one text each, joined one field a separator) is refused when the
// scenario is read, with a line naming the key, and the set keeps what it
// had:
//   params.serve = 0            the device has no query server (its HID
//                               feature reports are left to other handlers)
//   params.defaults = 0         start from an empty store (default: the
//                               built-in parameter sets of builtin())
//   params.q.<id>.name          add or change parameter set <id> (1..255):
//   params.q.<id>.description
//   params.q.<id>.types         type letters (f, i, s, v)
//   params.q.<id>.flags         category flags (0x02 production, 0x04 customer)
//   params.q.<id>.list_id
//   params.q.<id>.values        values separated by ';' (a vector is "x,y",
//                               two integers in the device's raw units, e.g.
//                               1/256 mm: 384,-64 is 1.5 mm, -0.25 mm); values
//                               that do not match the types are reported and
//                               read as zeros
//   params.q.<id>.status        status byte of its answers (default 1; 0 = no
//                               valid values)
//   params.q.<id>.sub_names     field texts separated by ';' (a vector's two
//   params.q.<id>.sub_descriptions  texts separated by ','); empty fields allowed
//   params.q.<id>.ranges        per sub-parameter "min:max" or "-", by ';'
//   params.q.<id>.remove = 1    drop the set
//   params.q.<id>.entry.<k>     entry k (from 0) of a list whose entries set
//                               <id> describes, values as for .values; the
//                               list set's count follows unless its .values
//                               are given
//   params.q.<id>.fault.read    refuse  the request is refused
//   params.q.<id>.fault.write   silent  no answer
//   params.q.<id>.fault.wipe    other   the answer names another set
//                               (read live, like params.fault.<cmd>)
//   params.order                ids by ',' that come first in descriptor
//                               order, in that order (default: by id as added)
//   params.soft_key.<k>         soft key k (from 0): "v0;v1;v2;v3;x,y;x,y"
//   params.soft_key_count       count reported by query 8 (default: the keys)
//   params.key                  scrambling key (default: the device's
//                               product id; -1: payloads in the clear)
//   params.query_version        version reported by command 17 (default 0)
//   params.unsupported          commands answered as not supported, e.g. "17"
//   params.part_size            descriptor bytes per part (default: as many as
//                               the framing carries)
//   params.fault.<cmd>          echo     a wrong command echo
//                               status   status 1 (refused)
//                               silent   no answer (HID: the report fails)
//                               length:N announce a payload length of N
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "sim/qvprotocol_encoder.h"
#include "sim/sim_bus.h"

namespace sim {

// One parameter set: its descriptor and its current values.
struct ParamEntry {
  qvsim::EncQuery query;
  std::vector<qvsim::EncValue> values;  // one per sub-parameter, in order
  uint8_t status = 1;                   // status byte of read answers

  // The type letters of the sub-parameters.
  std::string types() const;
};

// The parameter sets of a device and its soft keys.
class ParamStore {
 public:
  // The built-in sets: every query the controller driver reads (ids 1-29),
  // the soft keys (8 count, 9 key), and a few production and customer sets
  // with strings and floats.
  static ParamStore builtin();
  // builtin() (unless params.defaults = 0) changed by the params.* keys. A
  // malformed key is skipped and named in *error (when given).
  static ParamStore from_scenario(const Scenario &scenario, std::string *error = nullptr);

  const std::vector<ParamEntry> &entries() const { return entries_; }
  ParamEntry *find(uint8_t id);
  const ParamEntry *find(uint8_t id) const;
  // Adds the entry, or replaces the one with its id (keeping its place).
  void set(ParamEntry entry);
  bool remove(uint8_t id);
  // Index of the entry in descriptor order, or -1.
  int index_of(uint8_t id) const;

  // Soft keys: six values each (i, i, i, i, v, v); the entries of set 9.
  std::vector<std::vector<qvsim::EncValue>> soft_keys;
  // Entries of the other lists, by the id of the set that describes them.
  std::map<uint8_t, std::vector<std::vector<qvsim::EncValue>>> lists;
  // The entries of list-entry set id (soft_keys for 9).
  std::vector<std::vector<qvsim::EncValue>> &entries_of(uint8_t id);
  // Whether set id describes the entries of a list, and the ids of the entry
  // sets of list set id.
  bool is_list_entry(uint8_t id) const;
  std::vector<uint8_t> entry_sets_of(uint8_t list_id) const;
  // Moves the given ids to the front of the descriptor order, in that order.
  void reorder(const std::vector<uint8_t> &first);
  // Count answered for query 8; -1: soft_keys.size().
  int64_t soft_key_count = -1;

  // The values in the text form of params.q.<id>.values.
  static std::string format_values(const std::vector<qvsim::EncValue> &values);
  // Parses values for a types text; false on a malformed value.
  static bool parse_values(const std::string &types, const std::string &text,
                           std::vector<qvsim::EncValue> *out);

 private:
  std::vector<ParamEntry> entries_;
};

// The ids of the soft-key queries.
constexpr uint8_t kSoftKeyCountQuery = 8;
constexpr uint8_t kSoftKeyQuery = 9;
// Echo of a command the device does not support.
constexpr uint8_t kParamUnsupportedEcho = 0xEE;

// A command as the host sent it.
struct ParamRequest {
  uint8_t command = 0;
  std::vector<uint8_t> payload;
  // Largest answer payload the framing carries (HID: report length - 5;
  // bulk: 251).
  size_t reply_capacity = 0;
  // False when the announced length ran past the frame (payload cut).
  bool complete = true;
};

// The answer the host reads.
struct ParamReply {
  uint8_t echo = 0;
  uint8_t status = 0;  // 0: accepted
  std::vector<uint8_t> payload;
  int announced_length = -1;  // >= 0: the length field says this instead
  bool silent = false;        // no answer at all

  static ParamReply accept(uint8_t command, std::vector<uint8_t> payload = {});
  static ParamReply refuse(uint8_t command, uint8_t status = 1);
  static ParamReply unsupported();
};

class ParamServer;
using ParamCommandFn = std::function<ParamReply(ParamServer &server, const ParamRequest &request)>;
// Registers (or at the same layer replaces) the handler of a command for all
// devices. Built-in commands are at layer 0.
void register_param_command(uint8_t command, ParamCommandFn fn, int layer = 0);
bool unregister_param_command(uint8_t command, int layer);

// The query server of one device (added to normal, bridge and controller
// devices by the "params" personality).
class ParamServer : public DeviceHandler {
 public:
  ParamServer(SimDevice &dev, const Scenario &scenario);
  // The store of the unit this device belongs to (see above).
  struct Unit;

  static std::shared_ptr<ParamServer> of(const SimDevice &dev) { return dev.handler<ParamServer>(); }

  SimDevice &device() const { return *dev_; }
  // The working copy of the unit's store: what reads answer.
  ParamStore &store();
  // Command 13: the working copy becomes what a restart keeps.
  void commit_store();
  // Command 12: the store the scenario gave, committed.
  void factory_reset_store();
  // Read cursor of list-entry set id.
  size_t &list_cursor(uint8_t id);
  // Scrambling key of the device's payloads (-1: none).
  int32_t key() const { return key_; }
  void set_key(int32_t key) { key_ = key; }
  // The query version the host set with command 16 (0 until then).
  uint32_t host_query_version() const { return host_query_version_; }
  void set_host_query_version(uint32_t version) { host_query_version_ = version; }
  // Scenario value: live from the bus, else the device's scenario.
  std::string value(const std::string &key, const std::string &fallback = "") const;
  int64_t value_int(const std::string &key, int64_t fallback) const;

  // The host sent a command: runs its handler (with the scenario's faults)
  // and keeps the answer for the reads that follow.
  void request(uint8_t command, const uint8_t *payload, size_t length, size_t reply_capacity,
               bool complete = true);
  // The answer as the host reads it now. A handler that set a poll function
  // (polling commands) gets it called at each read.
  ParamReply read();
  // Makes every following read of the current command call fn.
  void set_poll(std::function<ParamReply(ParamServer &)> fn) { poll_ = std::move(fn); }
  // Hands the request to the handler one layer below the running one.
  ParamReply forward(const ParamRequest &request);

  // The scrambled descriptor of the entry at index (empty when none).
  std::vector<uint8_t> descriptor(size_t index) const;
  // A parameter answer for the entry (message keystream).
  std::vector<uint8_t> answer_message(const ParamEntry &entry) const;

  // Commands received so far, oldest first.
  std::vector<ParamRequest> transcript() const;
  void clear_transcript();

  // Per-device state of later commands.
  template <class T>
  T &state() {
    auto &slot = state_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T *>(slot.get());
  }

  // HID framing (report id 0xFF on the HID interface).
  int on_hid_get_feature(SimDevice &dev, int interface, uint8_t *report, size_t length) override;
  int on_hid_set_feature(SimDevice &dev, int interface, const uint8_t *report, size_t length) override;
  // Joins the store of the unit on the bus (the first device's becomes it).
  void on_attach(SimDevice &dev) override;
  // The 260-byte "QVPG" answer of the current reply (empty when silent).
  std::vector<uint8_t> bulk_answer();

 private:
  ParamReply run(const ParamRequest &request, int below_layer);

  SimDevice *dev_;
  Scenario scenario_;
  std::shared_ptr<Unit> unit_;
  int32_t key_ = -1;
  uint32_t host_query_version_ = 0;
  mutable std::recursive_mutex mutex_;
  bool has_reply_ = false;
  uint8_t command_ = 0;  // the command now answered
  ParamReply reply_;
  std::function<ParamReply(ParamServer &)> poll_;
  std::vector<ParamRequest> transcript_;
  int running_layer_ = 0x7FFFFFFF;
  std::map<std::type_index, std::shared_ptr<void>> state_;
};

}  // namespace sim
