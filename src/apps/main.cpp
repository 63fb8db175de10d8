// teststation: registers the application object; wxWidgets does the rest.
#include <wx/app.h>

#include "apps/KestiIntegrationTestApp.h"

wxIMPLEMENT_APP(KestiIntegrationTestApp);
