// Runs every file of the given corpus folders (or single files) through the
// named harness, in name order: the corpus replayed as an ordinary test under
// the sanitizers, without libFuzzer.
//
//   fuzz_replay <harness> <corpus folder or file>...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/replay_table.h"
#include "tests/support/guarded_bytes.h"

namespace fs = std::filesystem;

int main(int argc, char **argv) {
  const ReplayHarness *harness = kReplayHarnesses;
  if (argc > 1)
    while (harness->name && std::string(harness->name) != argv[1]) harness++;
  if (argc < 2 || !harness->name) {
    fprintf(stderr, "usage: fuzz_replay <harness> <corpus>...; harnesses:");
    for (const ReplayHarness *h = kReplayHarnesses; h->name; h++) fprintf(stderr, " %s", h->name);
    fprintf(stderr, "\n");
    return 2;
  }
  // The harness sees the corpus arguments as a fuzzer would, its name gone.
  argv[1] = argv[0];
  argc--;
  argv++;
  if (harness->initialize) harness->initialize(&argc, &argv);
  std::vector<fs::path> files;
  for (int i = 1; i < argc; i++) {
    fs::path p(argv[i]);
    if (fs::is_directory(p)) {
      for (const auto &e : fs::recursive_directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (fs::is_regular_file(p)) {
      files.push_back(p);
    } else {
      fprintf(stderr, "no such corpus: %s\n", argv[i]);
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path &f : files) {
    std::ifstream in(f, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The input ends where an unreadable page begins: a read past it is
    // caught in every build.
    GuardedBytes copy(bytes);
    harness->test_one_input(copy.data(), copy.size());
  }
  // Standard error: the harnesses silence standard output.
  fprintf(stderr, "replayed %zu inputs\n", files.size());
  return files.empty() ? 1 : 0;
}
