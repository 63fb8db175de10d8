// touchtool: the touch test tool for engineers and service staff.
#include "touchtool/KorvalenTestTool2App.h"

wxIMPLEMENT_APP(KorvalenTestTool2App);
