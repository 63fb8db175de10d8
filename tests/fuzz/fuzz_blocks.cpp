// The parameter-set (pds) and soft-key blocks a recording header carries.
// What loads is saved, loaded and saved again: both saves must be equal.
#include "fuzz_support.h"
#include "touchctl/streams/qvdata_pds_parameters.h"
#include "touchctl/types/qvtypes_soft_keys.h"

namespace {

fuzz::Bytes save(const qvdata_pds_parameters_t *p) {
  return fuzz::saved(p, qvdata_pds_parameters_save_size, qvdata_pds_parameters_save);
}

fuzz::Bytes save(const qvtypes_soft_keys_t *k) {
  return fuzz::saved(k, qvtypes_soft_keys_save_size, qvtypes_soft_keys_save_memory);
}

// T appears in no parameter, so each caller names it, and it also selects which save overload runs
// below.
template <class T, class Load, class Destroy>
void round_trip(const fuzz::Bytes &bytes, Load load, Destroy destroy, const char *what) {
  // An input of one byte leaves no block, so neither loader is called for it.
  if (bytes.empty()) return;
  fuzz::Bytes copy = bytes;
  uint8_t *cursor = copy.data();
  T *first = load(&cursor, copy.data() + copy.size());
  // A refused block is a normal outcome; the checks after this point bind only blocks the loader
  // accepted.
  if (!first) return;
  fuzz::check(cursor <= copy.data() + copy.size(), what);
  fuzz::Bytes saved = save(first);
  cursor = saved.data();
  // The cursor now walks the saved bytes instead of the input. A null result here fails the run,
  // because whatever was saved must load.
  T *again = load(&cursor, saved.data() + saved.size());
  fuzz::check(again != nullptr, what);
  // The second save is compared with the first, not with the input, which may load without having
  // the exact form a save writes.
  fuzz::check(save(again) == saved, what);
  destroy(again);
  destroy(first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  if (size == 0) return 0;
  // The first byte only selects the block kind. The empty-input return must come first, or this
  // range would start past its end.
  const fuzz::Bytes bytes(data + 1, data + size);
  if (data[0] & 1)
    round_trip<qvtypes_soft_keys_t>(bytes, qvtypes_soft_keys_load_memory, qvtypes_soft_keys_destroy,
                                    "soft-key block round trip");
  else
    round_trip<qvdata_pds_parameters_t>(bytes, qvdata_pds_parameters_load_memory, qvdata_pds_parameters_destroy,
                                        "pds block round trip");
  return 0;
}
