// How the result canvases write their text overlays: white text, underlined
// headings, standard-bullet legend items and numbered rework steps, in the
// three block shapes every view uses.
#pragma once

#include <wx/richtext/richtextctrl.h>
#include <wx/string.h>

#include <vector>

namespace overlay {

extern const char *const kInstructionTitle;     // "RCA/Rework instructions"
extern const char *const kInstructionSentence;  // "Please follow the steps below and retest when applicable"
extern const char *const kLegendHeading;        // "Items thay may cause the problem"
extern const char *const kFrontView;            // "Front/user side view of touch sensor frame"

void BeginWhite(wxRichTextCtrl *text);
void Underlined(wxRichTextCtrl *text, const wxString &line);
void Paragraphs(wxRichTextCtrl *text, int count);
// Numbered step `number` (arabic with a period): its text and its paragraph.
void NumberedStep(wxRichTextCtrl *text, int number, const wxString &step);
// A standard-bullet item with the given indents (tenths of a millimetre).
void BulletItem(wxRichTextCtrl *text, const wxString &item, int leftIndent, int leftSubIndent);

// White; three empty paragraphs; font scale 0.9; the heading; with values,
// two paragraphs and the value lines.
void ResultBlock(wxRichTextCtrl *text, const wxString &heading, const wxString *values);
// White; the underlined heading; one paragraph; the items as standard bullets.
void LegendBlock(wxRichTextCtrl *text, const wxString &heading, const std::vector<wxString> &items);
// White; the underlined title; two paragraphs; (font scale 0.9); the
// sentence; two paragraphs; the steps numbered from 1.
void InstructionBlock(wxRichTextCtrl *text, const std::vector<wxString> &steps, bool fontScale = true);

}  // namespace overlay
