// The harnesses the replay program holds, each under its name.
#pragma once

#include <cstddef>
#include <cstdint>

struct ReplayHarness {
  const char *name;
  int (*test_one_input)(const uint8_t *data, size_t size);
  int (*initialize)(int *argc, char ***argv);  // null when the harness has none
};

// Ends with an entry whose name is null.
extern const ReplayHarness kReplayHarnesses[];
