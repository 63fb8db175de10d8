// The main of the station application's test program: the application as the
// tests drive it (test_app.h), started on the display.
#include "tests/src/apps/test_app.h"

TOUCH_GUI_LSAN_SUPPRESSIONS

int main(int argc, char **argv) { return guitest::StartGuiTests(argc, argv, new TestApp); }
