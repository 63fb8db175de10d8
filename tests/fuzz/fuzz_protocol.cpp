// The numbered device protocol's data: query descriptors as the device sends
// them (scrambled, with the product id as key or without one) and the
// parameter messages read against the table they filled.
#include <cstring>

#include "fuzz_support.h"
#include "touchctl/controller/qvprotocol_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  fuzz::Input in(data, size);
  qvprotocol_param_reset();
  const uint8_t mode = in.u8();
  if (mode & 1)
    qvprotocol_param_set_product_id(in.u16());
  else
    qvprotocol_param_clear_product_id();
  // Descriptors, then messages, each announced by its length.
  const int descriptors = (mode >> 1) % 8;
  for (int i = 0; i < descriptors; i++) {
    fuzz::Bytes d = in.chunk();
    if (qvprotocol_query_t *q = qvprotocol_param_q_unpack(d.data(), static_cast<int>(d.size()))) {
      for (int k = 0; k < q->nbr_sub_params; k++) {
        free(qvprotocol_param_get_sub_name(q, q->sub_param_names, k));
        free(qvprotocol_param_get_vector_part_name(q, q->sub_param_descriptions, k, k & 1));
      }
      qvprotocol_param_add_query(q);
      qvprotocol_param_free_query(q);
    }
  }
  while (!in.empty()) {
    const uint8_t set_ack = in.u8() & 1;
    fuzz::Bytes m = in.chunk();
    if (m.empty()) continue;
    const qvprotocol_query_t *q = qvprotocol_param_r_begin(m.data(), static_cast<int>(m.size()), set_ack);
    (void)qvprotocol_param_r_get_status();
    if (!q) continue;
    for (int k = 0; k <= q->nbr_sub_params; k++) {
      float f;
      int32_t v, pair[2];
      char *text = nullptr;
      qvprotocol_param_r_get_float(k, &f);
      qvprotocol_param_r_get_int(k, &v);
      qvprotocol_param_r_get_vector(k, pair);
      const int n = qvprotocol_param_r_get_str(k, &text);
      if (n > 0 && text) {
        volatile char last = text[n - 1];
        (void)last;
      }
    }
    // The host's answer to it: a set message of the query's largest size.
    const int max = qvprotocol_param_w_get_max_size(q);
    if (max > 0) {
      fuzz::Bytes out(static_cast<size_t>(max) + 1);
      qvprotocol_param_w_begin(q, out.data(), 0, 1);
      for (int k = 0; k < q->nbr_sub_params; k++) {
        qvprotocol_param_w_add_int(k, k);
        qvprotocol_param_w_add_float(k, 1.5f);
        qvprotocol_param_w_add_str(k, "abc", 3);
        qvprotocol_param_w_add_vector(k, 1, 2);
      }
      fuzz::check(qvprotocol_param_w_get_size() <= max, "a set message fits its largest size");
    }
  }
  qvprotocol_param_reset();
  return 0;
}
