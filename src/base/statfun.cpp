#include "base/statfun.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/qvlog.h"

#define VALID_POINTER(p) ((p) != nullptr)

namespace {

// Quickselect on a[0..n): median-of-three pivot, Hoare-style partition.
float select_in_place(float *a, int n, int k) {
  int lo = 0;
  int hi = n - 1;
  while (hi > lo) {
    int mid = lo + (hi - lo) / 2;
    // Order a[lo], a[mid], a[hi] so the median sits at mid.
    if (a[mid] < a[lo]) std::swap(a[mid], a[lo]);
    if (a[hi] < a[lo]) std::swap(a[hi], a[lo]);
    if (a[hi] < a[mid]) std::swap(a[hi], a[mid]);
    if (hi - lo < 3) break;  // three or fewer values are now sorted
    float pivot = a[mid];
    int i = lo;
    int j = hi;
    while (i <= j) {
      while (a[i] < pivot) i++;
      while (pivot < a[j]) j--;
      if (i <= j) {
        std::swap(a[i], a[j]);
        i++;
        j--;
      }
    }
    // Now a[lo..j] <= pivot <= a[i..hi], and every value between j and i equals pivot.
    if (k <= j) {
      hi = j;
    } else if (k >= i) {
      lo = i;
    } else {
      return a[k];
    }
  }
  return a[k];
}

}  // namespace

float qselect(float *data, int nbr_samples, int k, int in_place) {
  QV_ASSERT(VALID_POINTER(data));
  QV_ASSERT(k >= 0);
  QV_ASSERT(k < nbr_samples);
  if (in_place) return select_in_place(data, nbr_samples, k);
  float *copy = static_cast<float *>(QV_MALLOC(sizeof(float) * static_cast<size_t>(nbr_samples)));
  memcpy(copy, data, sizeof(float) * static_cast<size_t>(nbr_samples));
  float r = select_in_place(copy, nbr_samples, k);
  free(copy);
  return r;
}
