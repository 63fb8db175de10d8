// The main of the tests of a unit's end run: the application as they drive it
// (unit_app.h), started on the display.
#include "tests/src/apps/unit_app.h"

TOUCH_GUI_LSAN_SUPPRESSIONS

int main(int argc, char **argv) { return guitest::StartGuiTests(argc, argv, new UnitApp); }
