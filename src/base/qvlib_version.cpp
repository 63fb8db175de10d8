/*
 * Returns the build tag, or "unknown" when the build defines none.
 */
#include "base/qvlib_version.h"

#ifndef TOUCH_BUILD_TAG
#define TOUCH_BUILD_TAG "unknown"
#endif

const char *qvlib_get_version(void) { return TOUCH_BUILD_TAG; }
