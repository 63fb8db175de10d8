// Order statistics on float arrays.
#pragma once

#include <cstdint>

// The k-th smallest (0-based) of the first nbr_samples values. With in_place
// set the array is reordered and used as work space; otherwise a private copy
// is sorted and the caller's values are left unchanged. k must be below
// nbr_samples and values must not be null (caller errors).
float qselect(float *values, int nbr_samples, int k, int in_place);
