// The numbered device protocol's replies as QVProtocolClient reads them, over
// HID feature reports (normal firmware) or the bridge's bulk pipes: device
// information, the query table, parameters, the device log, commit, wipe and
// restart.
#include <wx/log.h>

#include "comm/QVProtocolClient.h"
#include "fuzz_wx.h"
#include "scripted_usb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  fuzz::wx_start();
  wxLogNull no_wx_log;
  fuzz::Input in(data, size);
  const bool bulk = in.u8() & 1;
  // The kind sets both the scripted device and the product id the client asks for, so the two must
  // come from this one value.
  const sim::DeviceKind kind = bulk ? sim::DeviceKind::Bridge : sim::DeviceKind::Normal;
  fuzz::ScriptedBed bed(kind, &in);
  // The parameter table is reached without a handle and so outlives this call. It is reset here
  // and again at the end, so that queries added for one input do not affect the next.
  qvprotocol_param_reset();
  QVProtocolClient c(TOUCH_VENDOR_ID, fuzz::identity(kind).product_id);
  if (!c.Open()) return 0;
  // The cap of 16 bounds the work of one input, however long it is.
  for (int step = 0; step < 16 && !in.empty(); step++) {
    switch (in.u8() % 10) {
      case 0: {
        int version = 0;
        wxString product;
        (void)c.GetDeviceInfo(version, product);
        break;
      }
      case 1: {
        uint32_t count = 0, version = 0;
        (void)c.GetQueryCount(count, 0);
        (void)c.GetSupportedQueryVersion(version);
        break;
      }
      case 2: {
        uint8_t *descriptor = nullptr;
        int length = 0;
        // Success alone is not enough: the descriptor must also be set before it is unpacked.
        if (c.GetQuery(in.u8(), 0, descriptor, length) && descriptor) {
          if (qvprotocol_query_t *q = qvprotocol_param_q_unpack(descriptor, length)) {
            qvprotocol_param_add_query(q);
            qvprotocol_param_free_query(q);
          }
        }
        // Runs whether or not the query was read or unpacked. The pointer starts as null, so a
        // call that left it alone is harmless here.
        delete[] descriptor;
        break;
      }
      case 3: {
        wxString text;
        (void)c.ReadLog(text);
        bool found = false;
        (void)c.CheckLogForError(found, text);
        break;
      }
      // Depends on earlier steps: a parameter can be read only after case 2 has added its query to
      // the table.
      case 4: {
        const int n = qvprotocol_param_get_nbr_queries();
        // Leaves the switch, not the loop, so the next step still runs.
        if (n == 0) break;
        // The number comes from the input and may match no query, hence the test of q before the
        // read.
        const qvprotocol_query_t *q = qvprotocol_param_find_query(0, in.u8());
        uint8_t *reply = nullptr;
        int length = 0;
        if (q && c.ReadParameter(q, reply, length) && reply) {
          (void)qvprotocol_param_r_begin(reply, length, 0);
        }
        delete[] reply;
        break;
      }
      case 5: (void)c.CommitConfiguration(nullptr, nullptr); break;
      case 6: (void)c.FactoryDefaultWipe(nullptr, nullptr); break;
      case 7: (void)c.Restart(); break;
      case 8: {
        int length = 0;
        // Sends an input-chosen request number with no payload; the array that comes back is the
        // caller's to free.
        delete[] c.Request(in.u8(), nullptr, 0, length);
        break;
      }
      default: (void)c.EnterUpgradeState(); break;
    }
  }
  c.Close();
  qvprotocol_param_reset();
  return 0;
}
