// One parameter channel to the touch device (HID feature reports or the
// bridge's bulk transport, chosen by the product id) that moves one numbered
// command with its payload in each direction. QVProtocolClient builds the
// device's commands on it.
#pragma once

#include <cstdint>

#include "touchctl/usb/qvlink.h"

class QVProtocolChannel {
 public:
  QVProtocolChannel(uint16_t vendorId, uint16_t productId);
  ~QVProtocolChannel();
  QVProtocolChannel(const QVProtocolChannel &) = delete;
  QVProtocolChannel &operator=(const QVProtocolChannel &) = delete;

  // Opens the channel (no serial); whether one was obtained. Opening a
  // channel that is already open keeps the open one and returns true.
  bool Open();
  // Closes the channel when one is held.
  void Close();
  bool IsOpen() const { return handle != nullptr; }

  // Largest payload of a reply: the channel's stated size - 2 (254 over
  // bulk, the feature-report length - 3 over HID). Not positive when closed.
  int GetMaxPayload();

  // Reads the reply of command into buffer (which holds GetMaxPayload() + 2
  // bytes); length becomes the payload length. False on a refused or failed
  // read (length 0).
  bool Read(uint8_t command, uint8_t *buffer, int &length);
  // Sends command with length bytes of data; whether it went out.
  bool Write(uint8_t command, const uint8_t *data, int length);

 protected:
  qvlink_t *handle = nullptr;
  uint16_t vendorId;
  uint16_t productId;
};
