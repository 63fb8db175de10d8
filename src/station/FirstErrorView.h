// The one place where the station opens the error view of a run's first
// error: modal, parented to the station's frame, destroyed when it ends.
#pragma once

#include <wx/window.h>

#include "rundata/ErrorDescription.h"

void ShowFirstErrorView(wxWindow *parent, ErrorDescription *error);
