// The bit streams are inline (see the header); this unit checks that the
// header stands on its own.
#include "touchctl/streams/qvdata_bitstream.h"
