// Pieces of the display control library that are tested on their own.
#pragma once

#include <string>

namespace ovl {

struct Settings {
  int retry = 3;              // tries of a command that timed out
  double timeout = 10;        // seconds for a reply line
  double wait_timeout = 20;   // seconds for a reply line on a long-wait link
  double open_timeout = 60;   // seconds for a TCP connect
  std::string baud_rate = "9600";
  std::string serial_device;  // device of the port from [COMDevices], empty when not set
};

// Reads the settings of one port kind from the settings file (missing file or
// keys give the defaults). port is the port text, used to look up its device.
Settings load_settings(const std::string &path, bool lan, const std::string &port);

// Splits "LAN<host>:<port>" ("LAN" in any letter case). False when the text is
// not of that form or the port is not a number in 1..65535.
bool parse_lan_port(const std::string &text, std::string *host, int *port);

// The serial device of a port text: a path starting with "/" as it is, "COMn"
// (n in 1..256, any letter case) as /dev/ttyS<n-1>; empty for anything else.
std::string serial_device_path(const std::string &port);

// The termios speed of a baud-rate text, or 0 when it is not a supported rate.
unsigned baud_constant(const std::string &text);

// Strict decimal int: optional sign, digits, nothing else, in range.
bool parse_int(const std::string &text, int *value);
// Two ints separated by a comma, blanks allowed around each.
bool parse_int_pair(const std::string &text, int *a, int *b);
// Seconds from a settings text with decimals allowed; fallback when unusable.
double parse_seconds(const std::string &text, double fallback);

}  // namespace ovl
