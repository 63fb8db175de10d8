/*
 * Builds a bordered scrolled window with a requested height of 400 and keeps the device pointer.
 */
#include "pds/PdsConfigGuiPanel.h"

PdsConfigGuiPanel::PdsConfigGuiPanel(wxWindow *parent, PdsConfigDevice *device_)
    : wxScrolled<wxPanel>(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 400),
                          wxVSCROLL | wxHSCROLL | wxBORDER_SIMPLE),
      device(device_) {}
