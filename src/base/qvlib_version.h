// The library's build tag: a text fixed when the library is built (the
// project version and the source revision it was configured from).
#pragma once

const char *qvlib_get_version(void);
