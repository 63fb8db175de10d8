// The bulk framing of the parameter channel on the bridge board and the
// controller: "QVPS" carries a command to the query server, "QVPG" reads its
// answer (see sim_params.h).
#include "sim/sim_command_words.h"
#include "sim/sim_params.h"
#include "touchctl/usb/qvlink.h"

namespace sim {
namespace {

// Answer payloads on the bulk pipe: what the 260-byte frame holds and the
// host's bulk transport copies.
constexpr size_t kBulkReplyCapacity = QVLINK_BULK_MAX_SIZE - 5;
// Bytes after "QVPS": command, length, payload, zeros.
constexpr size_t kQvpsArgs = QVLINK_BULK_FRAME_SIZE - 4;

void qvps_word(WordCall &c) {
  auto server = ParamServer::of(c.device());
  if (!server) return;
  const auto &a = c.args();
  const size_t n = a[1] | a[2] << 8;
  const size_t room = kQvpsArgs - 3;
  server->request(a[0], a.data() + 3, std::min(n, room), kBulkReplyCapacity, n <= room);
}

void qvpg_word(WordCall &c) {
  auto server = ParamServer::of(c.device());
  if (!server) return;
  std::vector<uint8_t> answer = server->bulk_answer();
  if (!answer.empty()) c.reply(answer);
}

void add_words() {
  for (DeviceKind kind : {DeviceKind::Bridge, DeviceKind::Controller}) {
    register_command_word(kind, "QVPS", kQvpsArgs, qvps_word);
    register_command_word(kind, "QVPG", 0, qvpg_word);
  }
}

}  // namespace

TOUCHSIM_COMMAND_WORDS(param_words, add_words);

}  // namespace sim
