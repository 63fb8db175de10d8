// Float helpers of the analysis.
#pragma once

// Square root by Newton steps from a halved-exponent first guess, until a
// step changes the root by at most 1e-6 of the smaller of x and the root (at
// most 100 steps). Zero for x <= 0 and for x below 2^-123;
// +infinity for +infinity. A not-a-number argument prints an error and gives
// not-a-number.
float qvsqrtf(float x);
