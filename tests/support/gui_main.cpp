// The main of a folder's GUI test program: starts the toolkit on the display
// with a plain application object and runs every test.
#include "tests/support/gui_test.h"

TOUCH_GUI_LSAN_SUPPRESSIONS

int main(int argc, char **argv) { return guitest::StartGuiTests(argc, argv); }
