// The scripted station as a program, for the batch-mode tests: the option
// "script" sets what its hooks return (see StationScript::Parse).
#include <wx/app.h>

#include "scripted_station.h"
#include "tests/support/gui_test.h"

TOUCH_GUI_LSAN_SUPPRESSIONS

class ScriptedStationProgram : public ScriptedStation {
 public:
  ScriptedStationProgram() {
    AddCmdLineEntry({wxCMD_LINE_OPTION, "x", "script", "scripted hook results", wxCMD_LINE_VAL_STRING,
                     wxCMD_LINE_PARAM_OPTIONAL});
  }

  bool OnCmdLineParsed(wxCmdLineParser &parser) override {
    if (!ProdStationBase::OnCmdLineParsed(parser)) return false;
    wxString text;
    if (parser.Found("script", &text)) script = StationScript::Parse(text);
    return true;
  }

  bool OnInit() override {
    if (!ProdStationBase::OnInit()) return false;
    GetConfigFileName("station.txt");
    return true;
  }
};

wxIMPLEMENT_APP(ScriptedStationProgram);
