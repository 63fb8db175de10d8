// The touch controller's frame producer on the simulated device.
//
// After "ATFR" or "ATFP" the controller streams raw scan-IC frames on its
// bulk IN pipe (0x81) until "STOP" (or until it leaves the bus). Frames are
// laid out with the schemes of the geometry the controller serves with
// "DLGD" (controller.geometry_file, else the built-in text): frame version 5
// when DC cancellation was switched on ("SCMD" command 11, value 1, on any
// scan controller), else version 4. Frames are made when the host reads and
// the pipe is empty, so they never pile up; a paced controller makes the
// next one no earlier than one frame period after the last.
//
// Header counters: the frame number counts from 1 at every acquisition start;
// the time stamp is the bus clock in microseconds (low 32 bits): when the
// frame was due (paced), or when it was made (unpaced). A paced controller
// that nobody read for more than a frame period starts its rhythm anew.
//
// Argument words: "SARG" words are kept and given to the next frame made, so
// record().frames[i].args_before lists the words the host sent before frame
// i (words sent while stopped go to the first frame of the next acquisition).
//
// What the frames show (line codes, FDIV word, packets between frames) is the
// acquisition's FramePicture (sim_frame_picture.h, keys controller.frames.
// level, noise, seed, signal, integration, edac and whatever is added there).
// The packets of the picture follow the frame they come after, one per read.
//
// Scenario keys of the stream itself (read when an acquisition starts):
//   controller.frame_rate_hz       frames per second (default 100); 0: a
//                                  frame whenever the host reads
//   controller.frames.version      frame version 0 to 5 instead of the one
//                                  the DC cancellation setting chooses
//   controller.frames.count        frames per acquisition, then nothing
//   controller.frames.stall_after  after this many frames in all (since the
//                                  device appeared) the controller sends no
//                                  frame any more, so header reads time out
//   controller.frames.corrupt      "always": every frame fails the host's
//                                  verification; "<n>[,<m>...]": the n-th
//                                  (m-th...) frame since the device appeared,
//                                  counted from 1
//   controller.frames.corrupt_kind how: header_magic (default), system_id,
//                                  version, footer_magic
// On the bridge board, frames follow the geometry its DLGD serves:
// bridge.geometry_file when set, else the controller's.
// A geometry that cannot be read or laid out gives no frames (the reason is
// in record().error).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/sim_bus.h"
#include "sim/sim_frame_picture.h"

namespace sim {

struct ProducedFrame {
  uint32_t acquisition = 0;   // index of the acquisition, from 0
  uint32_t frame_number = 0;  // header frame number
  uint32_t time_stamp_us = 0; // header time stamp
  int version = 0;
  size_t size = 0;
  bool damaged = false;
  std::vector<uint32_t> args_before;  // "SARG" words received before it
};

struct ProducerRecord {
  std::vector<std::string> starts;  // the word of every acquisition started
  size_t stops = 0;                 // acquisitions ended by "STOP"
  std::deque<ProducedFrame> frames; // the latest frames made (at most 100000)
  std::vector<uint32_t> pending_args;  // "SARG" words not yet followed by a frame
  std::string error;                // why the last acquisition makes no frames
};

class FrameProducer : public DeviceHandler, public std::enable_shared_from_this<FrameProducer> {
 public:
  // Acquisition parameters; from_scenario reads them from the keys above.
  struct Options {
    int version = 4;
    uint64_t frame_period_us = 10000;  // 0: unpaced
    FramePicture picture;
    int64_t count = -1;        // frames per acquisition; -1: no end
    int64_t stall_after = -1;  // frames in all; -1: never
    bool corrupt_always = false;
    std::vector<uint64_t> corrupt_frames;  // device frame counts, from 1
    std::string corrupt_kind = "header_magic";
  };

  FrameProducer();
  ~FrameProducer() override;

  // The producer of a bridge board or controller device, or null.
  static std::shared_ptr<FrameProducer> of(const SimDevice &dev);

  // Starts (or restarts) an acquisition of frames for the geometry text.
  void start(SimDevice &dev, const std::string &word, const std::string &geometry_text, const Options &options);
  // Ends the acquisition (nothing more is made; what is queued stays).
  void stop();
  // A test acting as the operator: the warp jig stands at (x, y) mm of the
  // display in every frame made from now on (this and later acquisitions),
  // until lifted.
  void place_cone(double x, double y);
  void lift_cone();
  void add_arg(uint32_t word);
  bool streaming() const;
  ProducerRecord record() const;

  void on_detach(SimDevice &dev) override;

  // The next frame's bytes when one is due, else empty (the IN source).
  std::vector<uint8_t> produce();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  mutable std::mutex mutex_;
};

}  // namespace sim
