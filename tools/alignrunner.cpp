// alignrunner: a stand-in for the display-alignment program the station
// starts for its display-offset test. It shows nothing and measures nothing:
// it checks the command line the station hands over and writes a result file
// "temp.calib" into its own folder, as the real program does, so that the
// station's side of the exchange can be run and tested without the jig.
//
//   alignrunner -- --display_size W H --serial_number S
//               --current_offset X Y --result_folder F
//
// Numbers are C numbers ("." as the decimal point). Exit codes: 0 result
// written, 1 aborted, 2 wrong command line, 3 and above failures.
//
// ALIGNRUNNER_PLAN rehearses the program's outcomes:
//   (unset) or pass   five points within +-0.2 mm (fixed by the serial
//                     number), the average their mean
//   values:<text>     <text> is written as the values line, as it stands;
//                     "values:" alone writes the version line only
//   abort             exit 1, no file (the operator gave up)
//   crash             exit 3, no file
//   nofile            exit 0 without writing a file
//   args              the first line holds the arguments received, each in
//                     brackets; the values line is that of "pass"
//
// The file is written under a temporary name and renamed, so a reader never
// sees half of it.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *kVersionLine = "alignrunner stand-in (no measurement)";
constexpr const char *kResultName = "temp.calib";
constexpr double kPassRange = 0.2;

void Usage(const char *what) {
  std::fprintf(stderr,
               "alignrunner: %s\n"
               "usage: alignrunner -- --display_size W H --serial_number S --current_offset X Y "
               "--result_folder F\n",
               what);
}

// A whole, finite C number (the program never changes its locale, so "." is
// the decimal point whatever the environment says).
bool IsNumber(const char *text) {
  if (*text == '\0') return false;
  char *end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  return *end == '\0' && errno == 0 && std::isfinite(value);
}

bool ArgumentsFit(int argc, char **argv) {
  if (argc != 12) {
    Usage("expected 11 arguments");
    return false;
  }
  const struct {
    int at;
    const char *flag;
  } flags[] = {{1, "--"}, {2, "--display_size"}, {5, "--serial_number"}, {7, "--current_offset"}, {10, "--result_folder"}};
  for (const auto &f : flags) {
    if (std::strcmp(argv[f.at], f.flag) != 0) {
      Usage((std::string("expected ") + f.flag + " as argument " + std::to_string(f.at)).c_str());
      return false;
    }
  }
  for (int at : {3, 4, 8, 9}) {
    if (!IsNumber(argv[at])) {
      Usage((std::string("not a number: ") + argv[at]).c_str());
      return false;
    }
  }
  return true;
}

// The folder the program was started from: the folder part of its path as
// started, or, when started by bare name, the folder of the executable.
std::string OwnFolder(const char *argv0) {
  const std::string path = argv0;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) return slash == 0 ? "/" : path.substr(0, slash);
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  const std::string self(exe, static_cast<size_t>(n));
  const size_t at = self.rfind('/');
  return at == 0 ? "/" : self.substr(0, at);
}

// Five points within the pass range and their mean, the same for the same
// serial number.
std::string PassValues(const std::string &serial) {
  uint32_t state = 2166136261u;  // FNV-1a of the serial number seeds the points
  for (unsigned char c : serial) state = (state ^ c) * 16777619u;
  double values[12] = {};
  for (int i = 0; i < 10; ++i) {
    state = state * 1664525u + 1013904223u;
    values[i] = (static_cast<double>(state >> 8) / 16777216.0 * 2.0 - 1.0) * kPassRange;
  }
  for (int p = 0; p < 5; ++p) {
    values[10] += values[2 * p] / 5.0;
    values[11] += values[2 * p + 1] / 5.0;
  }
  std::string line;
  char field[32];
  for (int i = 0; i < 12; ++i) {
    std::snprintf(field, sizeof field, "%s%.3f", i == 0 ? "" : ",", values[i]);
    line += field;
  }
  return line;
}

bool WriteResult(const std::string &folder, const std::string &first, const std::string &second) {
  const std::string target = folder + "/" + kResultName;
  const std::string temporary = target + ".part" + std::to_string(getpid());
  FILE *out = std::fopen(temporary.c_str(), "w");
  if (out == nullptr) {
    std::fprintf(stderr, "alignrunner: cannot create %s: %s\n", temporary.c_str(), std::strerror(errno));
    return false;
  }
  const bool written = std::fprintf(out, "%s\n", first.c_str()) >= 0 &&
                       (second.empty() || std::fprintf(out, "%s\n", second.c_str()) >= 0);
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::fprintf(stderr, "alignrunner: cannot write %s: %s\n", target.c_str(), std::strerror(errno));
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (!ArgumentsFit(argc, argv)) return 2;
  const char *planVariable = std::getenv("ALIGNRUNNER_PLAN");
  const std::string plan = planVariable ? planVariable : "pass";
  const std::string folder = OwnFolder(argv[0]);
  const std::string serial = argv[6];

  if (plan == "abort") return 1;
  if (plan == "crash") return 3;
  if (plan == "nofile") return 0;
  std::string first = kVersionLine;
  std::string second;
  if (plan == "pass") {
    second = PassValues(serial);
  } else if (plan == "args") {
    first.clear();
    for (int i = 1; i < argc; ++i) first += std::string(i > 1 ? " [" : "[") + argv[i] + "]";
    second = PassValues(serial);
  } else if (plan.rfind("values:", 0) == 0) {
    second = plan.substr(7);
  } else {
    std::fprintf(stderr, "alignrunner: unknown ALIGNRUNNER_PLAN \"%s\"\n", plan.c_str());
    return 4;
  }
  return WriteResult(folder, first, second) ? 0 : 5;
}
