// Float helpers of the analysis.
#pragma once

// Square root by Newton steps from a halved-exponent first guess, to a
// relative change of 1e-6. Zero for x <= 0 and for x below 2^-123;
// +infinity for +infinity. A not-a-number argument prints an error and gives
// not-a-number.
float qvsqrtf(float x);
