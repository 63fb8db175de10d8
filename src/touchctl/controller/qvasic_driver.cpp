/*
 * Drives the touch controller over USB with four-letter command words, from opening the connection
 * to freeing the driver. Opening takes the first USB type that accepts, then runs the name check,
 * voltage trim, calibration option and firmware download in that order; a required step that fails
 * frees the driver and yields null. A command writes its word and then reads its answer from the
 * same byte stream, so answers must be consumed in full and in order before the next command. The
 * USB handle and the firmware image live in the driver object, and no lock is taken around them
 * here.
 */
#include "touchctl/controller/qvasic_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "touchctl/controller/qvasic_driver_internal.h"
#include "base/qvlog.h"

namespace {

constexpr const char *kProductName = "R-VN38";
constexpr int kProductNumber = 42;
constexpr uint32_t kNameAnswerLength = 64;
constexpr size_t kFailingDataBytes = 20;
constexpr uint32_t kFlushChunk = 512;
constexpr int kFlushEmptyReads = 4;

// Also serves a half-built driver: usb is null when its creation failed, and zev_fw is null until
// an image is loaded. A failed close is only logged, so the rest is still released.
void free_driver(qvasic_driver_t *driver) {
  if (driver->usb) {
    if (qvusb_close(driver->usb) != 0) QV_ERROR("USB close failed\n");
    if (qvusb_destroy(&driver->usb) != 0) QV_ERROR("USB destroy failed\n");
  }
  free(driver->zev_fw);
  driver->magic = 0;
  free(driver);
}

// Asks the controller for its trimmed EVDD voltage. false fails the open.
bool evdd_trim(qvasic_driver_t *driver) {
  if (!qvasic_driver_write_string(driver, "ETR2")) return false;
  uint8_t answer[4];
  if (!qvasic_driver_read(driver, answer, sizeof answer)) return false;
  // The answer is kept rather than acted on, because its meaning depends on whether a value
  // follows it.
  const bool ack = memcmp(answer, QVASIC_ACK, 4) == 0;
  uint8_t value[4];
  // An ACK promises a value, so a missing one fails the open. Without an ACK, silence means the
  // controller lacks the command, and the open goes on.
  if (!qvasic_driver_read(driver, value, sizeof value)) {
    if (ack) {
      QV_ERROR("EVDD trim failed, no data\n");
      return false;
    }
    QV_INFO("EVDD trim not supported (OK)\n");
    return true;
  }
  // Least significant byte first: E8 03 00 00 gives 0x3E8, or 1000 mV.
  const int32_t mv = static_cast<int32_t>(static_cast<uint32_t>(value[0]) | static_cast<uint32_t>(value[1]) << 8 |
                                          static_cast<uint32_t>(value[2]) << 16 |
                                          static_cast<uint32_t>(value[3]) << 24);
  if (!ack) QV_ERROR("EVDD trim failed, using fallback voltage (%dmV)\n", mv);
  else if (mv != 0) QV_INFO("Using trimmed EVDD %d mV\n", mv);
  else QV_INFO("EVDD trim not applicable (OK)\n");
  return true;
}

// Reads the scan-controller firmware file into the driver.
bool load_zev_firmware(qvasic_driver_t *driver, const char *path) {
  // Gives open and the %s of the message a real string when the path is null.
  if (!path) path = "";
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    QV_ERROR("Could not open Zev FW file >%s<\n", path);
    return false;
  }
  struct stat st;
  // Only a regular file has an st_size that tells how many bytes to read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    QV_ERROR("fstat fail\n");
    close(fd);
    return false;
  }
  if (st.st_size == 0) {
    QV_ERROR("The Zev FW file is empty. You need to build the product.\n");
    close(fd);
    return false;
  }
  // Checked on the full file size, before it is narrowed to the 16-bit zev_fw_size.
  if (st.st_size > QVASIC_DRIVER_MAX_FIRMWARE) {
    QV_ERROR("Too large Zev FW file >%s<\n", path);
    close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  free(driver->zev_fw);
  driver->zev_fw = static_cast<uint8_t *>(QV_MALLOC(size));
  driver->zev_fw_size = static_cast<uint16_t>(size);
  size_t got = 0;
  // read may deliver less than asked or be interrupted, so it is repeated until the size is
  // reached. End of file or an error leaves got short, which is reported below; the buffer stays
  // with the driver and goes in free_driver.
  while (got < size) {
    ssize_t n = read(fd, driver->zev_fw + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (got != size) {
    QV_ERROR("Could not read from Zev FW file >%s<\n", path);
    return false;
  }
  return true;
}

}  // namespace

// ------------------------------------------------------------ shared helpers

bool qvasic_driver_write(qvasic_driver_t *driver, const uint8_t *bytes, size_t length) {
  QV_ASSERT(VALID_DRIVER(driver));
  QV_ASSERT(bytes != NULL || length == 0);
  QV_ASSERT(length <= 0xFFFF);
  static const uint8_t kNothing = 0;
  // A null pointer is allowed for length 0; the USB layer then gets a valid address instead. The
  // assert above keeps the cast to 16 bits lossless.
  int r = qvusb_write(driver->usb, bytes ? bytes : &kNothing, static_cast<uint16_t>(length));
  if (r == QVUSB_OK) return true;
  QV_ERROR("Write to USB failed (%d)\n", r);
  std::string text;
  char hex[4];
  for (size_t i = 0; i < length && i < kFailingDataBytes; ++i) {
    snprintf(hex, sizeof hex, "%02x ", bytes[i]);
    text += hex;
  }
  if (length > kFailingDataBytes) text += "...";
  QV_ERROR("Failing data: %s\n", text.c_str());
  return false;
}

// Sends the characters without the terminating zero: "STOP" goes out as four bytes.
bool qvasic_driver_write_string(qvasic_driver_t *driver, const char *word) {
  QV_ASSERT(VALID_DRIVER(driver));
  QV_ASSERT(word != NULL);
  int r = qvusb_write(driver->usb, reinterpret_cast<const uint8_t *>(word), static_cast<uint16_t>(strlen(word)));
  if (r == QVUSB_OK) return true;
  QV_ERROR("Write '%s' failed (%d)\n", word, r);
  return false;
}

bool qvasic_driver_read(qvasic_driver_t *driver, uint8_t *buffer, uint32_t length) {
  QV_ASSERT(VALID_DRIVER(driver));
  int r = qvusb_read_simple(driver->usb, buffer, length);
  if (r == QVUSB_OK) return true;
  QV_ERROR("Read from USB failed (%d)\n", r);
  return false;
}

bool qvasic_driver_read_ack(qvasic_driver_t *driver) {
  QV_ASSERT(VALID_DRIVER(driver));
  // The fifth byte stays zero: it ends the text for the %s below and takes part in the five-byte
  // compare with QVASIC_ACK.
  uint8_t answer[5] = {};
  int r = qvusb_read_simple(driver->usb, answer, 4);
  if (r != QVUSB_OK) {
    QV_ERROR("Read ACK! failed (%d)\n", r);
    return false;
  }
  answer[4] = 0;
  if (memcmp(answer, QVASIC_ACK, 5) != 0) {
    QV_ERROR("Read ACK! failed, was '%s'\n", reinterpret_cast<char *>(answer));
    return false;
  }
  return true;
}

// Consumes single bytes up to QVASIC_EOT, echoing only X and x, and then reads the closing ACK. A
// failed read also ends the loop, so the ACK read decides the result.
bool qvasic_driver_read_progress(qvasic_driver_t *driver) {
  QV_ASSERT(VALID_DRIVER(driver));
  uint8_t byte = 0;
  bool echoed = false;
  bool bounded_out = false;
  if (qvasic_driver_read(driver, &byte, 1) && byte != QVASIC_EOT) {
    const uint64_t start = clock_now_ms();
    uint32_t count = 0;
    for (;;) {
      // Both limits are tested between reads, so one slow read can overrun the time limit by its
      // own length. The byte read before the loop is not counted.
      if (++count > QVASIC_DRIVER_PROGRESS_LIMIT_BYTES || clock_now_ms() - start > QVASIC_DRIVER_PROGRESS_LIMIT_MS) {
        bounded_out = true;
        break;
      }
      if (!qvasic_driver_read(driver, &byte, 1) || byte == QVASIC_EOT) break;
      if (byte == 'X' || byte == 'x') {
        if (!echoed) qvlog_printf("INTT calibration in progress: ");
        echoed = true;
        qvlog_printf("%c", byte);
        fflush(stdout);
      }
    }
  }
  if (echoed) qvlog_printf("\n");
  // The ACK is not read here, since the next bytes would still be progress.
  if (bounded_out) {
    QV_ERROR("Progress did not end within %u ms or %u bytes\n", QVASIC_DRIVER_PROGRESS_LIMIT_MS,
             QVASIC_DRIVER_PROGRESS_LIMIT_BYTES);
    return false;
  }
  return qvasic_driver_read_ack(driver);
}

// Discards input until four reads have brought nothing. Failed reads count as empty, so a dead
// connection ends it too, and data does not reset the count: reads of 512, 0, 30, 0, 0 and 0 bytes
// stop after the sixth. The time limit covers a controller that keeps sending.
void qvasic_driver_flush(qvasic_driver_t *driver) {
  QV_ASSERT(VALID_DRIVER(driver));
  uint8_t chunk[kFlushChunk];
  int empty = 0;
  const uint64_t start = clock_now_ms();
  while (empty < kFlushEmptyReads) {
    if (clock_now_ms() - start > QVASIC_DRIVER_FLUSH_LIMIT_MS) {
      QV_ERROR("Flush did not end within %u ms\n", QVASIC_DRIVER_FLUSH_LIMIT_MS);
      return;
    }
    uint32_t got = 0;
    if (qvusb_read_within(driver->usb, chunk, sizeof chunk, &got, QVASIC_DRIVER_FLUSH_READ_TIMEOUT_MS) != QVUSB_OK ||
        got == 0)
      ++empty;
  }
}

// The flush drops what was still on its way, so that a later command does not take it for its
// answer. True means that STOP was written, even if the flush ran into its limit.
bool qvasic_driver_stop(qvasic_driver_t *driver) {
  QV_ASSERT(VALID_DRIVER(driver));
  if (!qvasic_driver_write_string(driver, "STOP")) return false;
  qvasic_driver_flush(driver);
  return true;
}

// ----------------------------------------------------------------- interface

bool qvasic_driver_verify_product_name(qvasic_driver_t *driver) {
  QV_ASSERT(VALID_DRIVER(driver));
  if (!qvasic_driver_write_string(driver, "NAME")) {
    QV_ERROR("Write NAME failed (%d)\n", 0);
    return false;
  }
  // Four ACK bytes come first, then up to 60 bytes of name; the extra byte keeps the name
  // terminated.
  uint8_t answer[kNameAnswerLength + 1] = {};
  int r = qvusb_read_simple(driver->usb, answer, kNameAnswerLength);
  if (r != QVUSB_OK) {
    QV_ERROR("Read NAME ACK! failed (%d)\n", r);
    return false;
  }
  answer[kNameAnswerLength] = 0;
  if (memcmp(answer, QVASIC_ACK, 4) != 0) {
    char was[5] = {};
    memcpy(was, answer, 4);
    QV_ERROR("Read NAME ACK! failed, was '%4s'\n", was);
    return false;
  }
  char expected[64];
  // The number is printed in hexadecimal: 42 becomes 002a, giving "R-VN38-002a".
  snprintf(expected, sizeof expected, "%s-%04x", kProductName, kProductNumber);
  const char *name = reinterpret_cast<const char *>(answer + 4);
  // The compare stops at the terminating zero, so bytes after it do not matter, but a longer name
  // fails.
  if (strncmp(name, expected, kNameAnswerLength - 4) != 0) {
    QV_ERROR("Read product name failed, was '%s' should be '%s'\n", name, expected);
    return false;
  }
  return true;
}

// Sends the command word, the size, the image, and then waits for the answer. FWDL is answered by
// a plain ACK, FWDA by progress bytes and then an ACK.
bool qvasic_driver_download_firmware(qvasic_driver_t *driver) {
  QV_ASSERT(VALID_DRIVER(driver));
  const char *word = driver->download_mode ? "FWDL" : "FWDA";
  if (!qvasic_driver_write_string(driver, word)) return false;
  QV_ASSERT(driver->zev_fw_size <= 0x07FFF);
  // Low byte first: a size of 0x1234 is sent as 34 12. With no image loaded the size is 0 and no
  // image bytes follow.
  const uint8_t size[2] = {static_cast<uint8_t>(driver->zev_fw_size),
                           static_cast<uint8_t>(driver->zev_fw_size >> 8)};
  if (!qvasic_driver_write(driver, size, sizeof size) ||
      (driver->zev_fw_size > 0 && !qvasic_driver_write(driver, driver->zev_fw, driver->zev_fw_size))) {
    QV_ERROR("Failing USB read/write is part of cmd '%s'\n", word);
    return false;
  }
  return driver->download_mode ? qvasic_driver_read_ack(driver) : qvasic_driver_read_progress(driver);
}

qvasic_driver_t *qvasic_driver_open(int32_t mode, uint8_t verify_product_name, uint8_t evdd_trim_flag,
                                    uint8_t bare_open, uint8_t calibration_option, uint8_t download_mode,
                                    const char *firmware_path, const char *serial) {
  qvasic_driver_t *driver = static_cast<qvasic_driver_t *>(QV_CALLOC(1, sizeof(qvasic_driver_t)));
  driver->magic = QVASIC_DRIVER_MAGIC;
  driver->download_mode = download_mode;
  int r = qvusb_create(&driver->usb);
  if (r != 0) {
    QV_ERROR("Create USB failed (%d)\n", r);
    driver->usb = nullptr;
    free_driver(driver);
    return nullptr;
  }

  // Tried in this order until one opens; if none does, r holds the code of the last attempt.
  static const int kTypes[] = {0, 2, 3};
  int opened = -1;
  for (int type : kTypes) {
    r = qvusb_open(driver->usb, type, serial);
    if (r == QVUSB_OK) {
      opened = type;
      break;
    }
  }
  if (opened < 0) {
    QV_ERROR("Open USB failed (%d)\n", r);
    free_driver(driver);
    return nullptr;
  }
  driver->product_id = qvusb_get_pid(opened);

  if (verify_product_name && !qvasic_driver_verify_product_name(driver)) {
    QV_INFO("Failed getting product name, sending STOP and shutting down\n");
    // Flushes only if STOP could be written; the open fails either way.
    if (qvasic_driver_write_string(driver, "STOP")) qvasic_driver_flush(driver);
    free_driver(driver);
    return nullptr;
  }
  // A bare open ends here, after the name check but before trim, calibration option and download.
  if (bare_open) return driver;
  if (evdd_trim_flag && !evdd_trim(driver)) {
    free_driver(driver);
    return nullptr;
  }
  if (mode != QVASIC_DRIVER_MODE_NO_OPTION && calibration_option) {
    // Only reported: a controller without the option still opens.
    if (qvasic_driver_write_string(driver, "COPT")) qvasic_driver_read_ack(driver);
  }
  bool ok = true;
  // The path is used in this mode only, and nothing is sent to the controller unless the whole
  // file was read.
  if (mode == QVASIC_DRIVER_MODE_FIRMWARE) {
    ok = load_zev_firmware(driver, firmware_path) && qvasic_driver_download_firmware(driver);
  } else if (mode == QVASIC_DRIVER_MODE_EMPTY_DOWNLOAD) {
    // The download exchange without an image: the controller keeps its
    // firmware (and, with "FWDA", calibrates).
    ok = qvasic_driver_download_firmware(driver);
  }
  if (!ok) {
    free_driver(driver);
    return nullptr;
  }
  return driver;
}

// Sends no STOP; a caller that wants the controller stopped calls qvasic_driver_stop first.
void qvasic_driver_close(qvasic_driver_t *driver) {
  QV_ASSERT(VALID_DRIVER(driver));
  free_driver(driver);
}

uint16_t qvasic_driver_get_product_id(const qvasic_driver_t *driver) {
  QV_ASSERT(VALID_DRIVER(driver));
  return driver->product_id;
}

// Stays 0 after an open that loaded no firmware file, including an empty download.
uint16_t qvasic_driver_get_firmware_size(const qvasic_driver_t *driver) {
  QV_ASSERT(VALID_DRIVER(driver));
  return driver->zev_fw_size;
}
