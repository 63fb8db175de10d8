// The bridge's replies to its 4-letter commands, as BridgeCommander reads
// them: a sequence of commands chosen by the input, each answered by the
// scripted device from the input.
#include <wx/log.h>

#include "comm/BridgeCommander.h"
#include "comm/BrokenConnection.h"
#include "fuzz_wx.h"
#include "scripted_usb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  fuzz::wx_start();
  wxLogNull no_wx_log;
  fuzz::Input in(data, size);
  // The bed gets the same Input that the loop draws commands from, so bytes spent on replies are
  // no longer there to choose later commands.
  fuzz::ScriptedBed bed(sim::DeviceKind::Bridge, &in);
  BridgeCommander b;
  if (!b.Open()) return 0;
  // At most 32 commands run, and fewer once the input is used up.
  for (int step = 0; step < 32 && !in.empty(); step++) {
    const uint8_t which = in.u8();
    // Taken at every step, even for commands that ignore it, so each step starts with the same
    // two-byte layout. The remainder keeps it within 0 to 3.
    const int scan_ic = in.u8() % 4;
    switch (which % 16) {
      case 0: (void)b.GetAsicId(scan_ic); break;
      case 1: (void)b.GetIpId(); (void)b.GetConnectorPosition(); break;
      case 2: (void)b.GetName(); (void)b.GetIVersion(); (void)b.GetBridgeVersion(); break;
      case 3: {
        int32_t w0, w1, w2;
        (void)b.GetLevel(1, "LEVL", 7, w0, w1, w2, 0, 0);
        break;
      }
      case 4: {
        int n = 0;
        // The returned array belongs to the caller; delete[] also accepts null, so no test is
        // needed.
        delete[] b.DownloadGeometry(n);
        break;
      }
      case 5: {
        uint32_t w0, w1;
        (void)b.ReadRodc(3, w0, w1);
        break;
      }
      case 6: {
        // Room for 49 ints. The call below is given that element count, not the size in bytes.
        int dest[12 * 4 + 1];
        (void)b.SendEtrm(4, 1, 2, dest, sizeof dest / sizeof dest[0]);
        break;
      }
      // The third argument stays within 1 to 3: a byte of 5 gives 1 + 2 = 3.
      case 7: delete[] b.CaptureRaw(1, 2, 1 + in.u8() % 3, 4); break;
      case 8: {
        int code = 0;
        (void)b.FindBrokenConnection(code);
        BrokenConnectionResult r;
        (void)b.GetBrokenConnectionExtendedResults(r);
        break;
      }
      case 9: (void)b.Enumerate(); break;
      case 10: {
        EmitterDriverType t;
        (void)b.GetEmitterDriverType(t);
        break;
      }
      case 11: {
        uint8_t stats[kCommtestStatsSize];
        // The array is not initialised, so it is decoded only after a poll that reports success.
        if (b.PollCommtestStats(stats)) {
          CommtestCounters c[kCommtestControllers];
          DecodeCommtestStats(stats, c);
        }
        break;
      }
      case 12: delete[] b.ReadMemory(scan_ic, 0x100, in.u8()); break;
      case 13: {
        int count = 0;
        delete[] b.ScanIcCommand(scan_ic, 0x12, 0x34, count);
        break;
      }
      case 14: (void)b.Measure(1, 2, 0, 0); break;
      // Only remainder 15 arrives here, for example from the byte 0x1F.
      default: (void)b.MatchesFirmware(0x800E, "01.07"); break;
    }
  }
  b.Close();
  return 0;
}
