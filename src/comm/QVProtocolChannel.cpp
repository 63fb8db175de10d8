/*
 * Keeps one qvlink handle from Open to Close; without a handle, transfers fail before reaching the
 * link.
 */
#include "comm/QVProtocolChannel.h"

QVProtocolChannel::QVProtocolChannel(uint16_t vendorId_, uint16_t productId_)
    : vendorId(vendorId_), productId(productId_) {}

QVProtocolChannel::~QVProtocolChannel() { Close(); }

bool QVProtocolChannel::Open() {
  if (handle) return true;
  handle = qvlink_open(vendorId, productId, nullptr);
  return handle != nullptr;
}

void QVProtocolChannel::Close() {
  if (!handle) return;
  qvlink_close(handle);
  handle = nullptr;
}

int QVProtocolChannel::GetMaxPayload() {
  if (!handle) return -1;
  int size = qvlink_get_max_size(handle);
  return size < 0 ? -1 : size - 2;
}

bool QVProtocolChannel::Read(uint8_t command, uint8_t *buffer, int &length) {
  length = 0;
  if (!handle || !buffer) return false;
  int n = qvlink_get(handle, command, buffer);
  // A count above the stated size is refused, so length stays within the GetMaxPayload() + 2 bytes
  // of the buffer.
  if (n < 0 || n > qvlink_get_max_size(handle)) return false;
  length = n;
  return true;
}

bool QVProtocolChannel::Write(uint8_t command, const uint8_t *data, int length) {
  // Without the upper bound, a length of 0x10000 would be cast to 0.
  if (!handle || length < 0 || length > 0xFFFF) return false;
  return qvlink_set(handle, command, static_cast<uint16_t>(length), data) >= 0;
}
