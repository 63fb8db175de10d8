/*
 * Writes styled text into a rich-text control, with small helpers that the three block functions
 * combine. Styles form a stack: a Begin call pushes one and EndStyle pops the newest, so the two
 * must balance. BeginWhite leaves its style open for the caller to end.
 */
#include "views/OverlayText.h"

namespace overlay {

const char *const kInstructionTitle = "RCA/Rework instructions";
const char *const kInstructionSentence = "Please follow the steps below and retest when applicable";
const char *const kLegendHeading = "Items thay may cause the problem";
const char *const kFrontView = "Front/user side view of touch sensor frame";

void BeginWhite(wxRichTextCtrl *text) { text->BeginTextColour(wxColour(255, 255, 255)); }

void Underlined(wxRichTextCtrl *text, const wxString &line) {
  text->BeginUnderline();
  text->WriteText(line);
  text->EndStyle();
}

void Paragraphs(wxRichTextCtrl *text, int count) {
  for (int i = 0; i < count; ++i) text->Newline();
}

void NumberedStep(wxRichTextCtrl *text, int number, const wxString &step) {
  text->BeginNumberedBullet(number, 0, 150, wxTEXT_ATTR_BULLET_STYLE_ARABIC | wxTEXT_ATTR_BULLET_STYLE_PERIOD);
  text->WriteText(step);
  // The paragraph break is written while the bullet style is still in force; EndStyle comes after
  // it.
  text->Newline();
  text->EndStyle();
}

void BulletItem(wxRichTextCtrl *text, const wxString &item, int leftIndent, int leftSubIndent) {
  text->BeginStandardBullet(wxEmptyString, leftIndent, leftSubIndent, wxTEXT_ATTR_BULLET_STYLE_STANDARD);
  text->WriteText(item);
  text->Newline();
  text->EndStyle();
}

void ResultBlock(wxRichTextCtrl *text, const wxString &heading, const wxString *values) {
  BeginWhite(text);
  Paragraphs(text, 3);
  text->SetFontScale(0.9, false);
  text->WriteText(heading);
  // A null pointer leaves the heading alone, while an empty string still adds the two paragraphs.
  if (values) {
    Paragraphs(text, 2);
    text->WriteText(*values);
  }
  text->EndStyle();
}

void LegendBlock(wxRichTextCtrl *text, const wxString &heading, const std::vector<wxString> &items) {
  BeginWhite(text);
  Underlined(text, heading);
  Paragraphs(text, 1);
  // One bullet style spans the whole list, as each item ends its own paragraph.
  text->BeginStandardBullet(wxEmptyString, 0, 100, wxTEXT_ATTR_BULLET_STYLE_STANDARD);
  for (const wxString &item : items) {
    text->WriteText(item);
    text->Newline();
  }
  // Ends the bullet style first, then the white begun at the top.
  text->EndStyle();
  text->EndStyle();
}

void InstructionBlock(wxRichTextCtrl *text, const std::vector<wxString> &steps, bool fontScale) {
  BeginWhite(text);
  Underlined(text, kInstructionTitle);
  Paragraphs(text, 2);
  if (fontScale) text->SetFontScale(0.9, false);
  text->WriteText(kInstructionSentence);
  Paragraphs(text, 2);
  // Steps are numbered by position, so the first, at index 0, is shown as 1.
  for (size_t i = 0; i < steps.size(); ++i) NumberedStep(text, static_cast<int>(i) + 1, steps[i]);
  text->EndStyle();
}

}  // namespace overlay
