// The main of touchtool's test program: the tool's own application object on
// the display, as the program starts it.
#include "tests/touchtool/touchtool_test_support.h"

TOUCHTOOL_GUI_TEST_MAIN()
