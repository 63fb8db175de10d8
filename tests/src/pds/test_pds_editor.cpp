// The parameter editor under Xvfb: a host frame hands its notebook to a
// connection on the simulated parameter store (virtual clock); the tests
// drive the real controls with the events a user causes.
#include <wx/bookctrl.h>
#include <wx/frame.h>
#include <wx/notebook.h>

#include <algorithm>

#include "pds/PdsConfigElementPanel.h"
#include "pds/PdsConfigElementVectorPanel.h"
#include "pds/PdsConfigGuiPanel.h"
#include "pds/PdsConfigPanel.h"
#include "pds/PdsConfigPanelItem.h"
#include "pds_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/window_capture.h"

namespace {

// A small host of the editor: a frame with a notebook.
class EditorHost : public wxFrame {
 public:
  EditorHost() : wxFrame(nullptr, wxID_ANY, "Parameters", wxPoint(0, 0), wxSize(900, 600)) {
    book = new wxNotebook(this, wxID_ANY);
  }
  wxNotebook *book;
};

class PdsEditorTest : public PdsTest {
 protected:
  EditorHost *host = nullptr;

  void TearDown() override {
    pds.reset();  // removes its pages first
    if (host) host->Destroy();
    guitest::Drain();
    PdsTest::TearDown();
  }

  // The editor on the scenario of every set kind, queried (and read).
  // With showKind, the frame shows that page when it first appears.
  void StartEditor(bool read = true, const std::map<std::string, std::string> &values = {}, int showKind = 0) {
    host = new EditorHost();
    if (showKind == 0) host->Show();
    sim::Scenario sc;
    std::string error;
    ASSERT_TRUE(sim::Scenario::load_file(std::string(TOUCH_TEST_DATA_DIR) + "/scenarios/param_editor_sets.txt",
                                         &sc, &error))
        << error;
    std::map<std::string, std::string> all(sc.values().begin(), sc.values().end());
    for (const auto &[k, v] : values) all[k] = v;
    start_bus("normal", all);
    pds = std::make_unique<PdsConfigDevice>();
    pds->SetEditorBook(host->book);
    ASSERT_TRUE(pds->Open(nullptr, nullptr, 0));
    pds->SetQueryGuard(qvprotocol::kQueryGuardWord);
    ASSERT_TRUE(pds->QuerySupportedConfigs());
    if (read) {
      ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
      pds->RefreshEditor();
    }
    if (showKind != 0) {
      host->book->SetSelection(static_cast<size_t>(host->book->FindPage(pds->GetPage(showKind))));
      host->Show();
    }
    host->Layout();
    guitest::Drain();
  }

  PdsConfig *Set(int id) { return pds->FindConfig(id); }
  PdsConfigPanelItem *Item(PdsConfig *c) { return c->panel ? c->panel->item : nullptr; }
  static PdsConfigElement *Element(PdsConfig *c, int k) { return c->elements.Item(static_cast<size_t>(k))->GetData(); }
  static wxTextCtrl *Field(PdsConfigElement *e) { return e->editor ? e->editor->text : nullptr; }
  static PdsConfigElementVector *Vector(PdsConfig *c, int k) {
    return static_cast<PdsConfigElementVector *>(Element(c, k));
  }
  // Every value field of the set, vector components one by one.
  static std::vector<wxTextCtrl *> Fields(PdsConfig *c) {
    std::vector<wxTextCtrl *> out;
    for (PdsConfigElement *e : c->elements) {
      if (auto *v = dynamic_cast<PdsConfigElementVector *>(e)) {
        out.push_back(Field(&v->first));
        out.push_back(Field(&v->second));
      } else {
        out.push_back(Field(e));
      }
    }
    return out;
  }
  static std::vector<std::string> FieldTexts(PdsConfig *c) {
    std::vector<std::string> out;
    for (wxTextCtrl *t : Fields(c)) out.push_back(t ? t->GetValue().utf8_string() : "<none>");
    return out;
  }
  void Click(wxButton *button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
    guitest::Drain();
  }
  void Spin(PdsConfigElement *e, int position) {
    wxSpinEvent spin(wxEVT_SPIN, e->editor->spin->GetId());
    spin.SetPosition(position);
    spin.SetEventObject(e->editor->spin);
    e->editor->spin->ProcessWindowEvent(spin);
    guitest::Drain();
  }
  void Type(PdsConfigElement *e, const wxString &text) {
    Field(e)->SetValue(text);
    guitest::Drain();
  }
  // The page of the kind as the toolkit draws it: every set's row lies in
  // the page and no row overlaps another, every value field lies in its
  // row, and every field in view with a value shows its text (dark pixels
  // on the field's light ground).
  void CheckPicture(int kind) {
    StartEditor(true, {}, kind);
    wxWindow *page = pds->GetPage(kind);
    ASSERT_NE(page, nullptr);
    const wxImage picture = guitest::ReadBack(page);
    ASSERT_TRUE(picture.IsOk()) << "the page could not be read back from the screen";
    auto onPage = [&](wxWindow *w) { return wxRect(w->GetScreenPosition() - page->GetScreenPosition(), w->GetSize()); };
    const wxRect pageRect(page->GetVirtualSize());
    std::vector<wxRect> rows;
    int fieldsSeen = 0;
    for (PdsConfig *c : pds->GetConfigs()) {
      if (!c->panel || c->panel->GetParent() != page) continue;
      SCOPED_TRACE(c->name.utf8_string());
      const wxRect row = onPage(c->panel);
      EXPECT_TRUE(pageRect.Contains(row)) << "row outside the page";
      for (const wxRect &other : rows) EXPECT_FALSE(row.Intersects(other)) << "rows overlap";
      rows.push_back(row);
      for (wxTextCtrl *field : Fields(c)) {
        if (!field) continue;
        const wxRect box = onPage(field);
        EXPECT_TRUE(row.Contains(box)) << "field outside its row";
        if (field->GetValue().empty() || !wxRect(picture.GetSize()).Contains(box)) continue;
        ++fieldsSeen;
        int ink = 0;
        for (int y = box.y + 2; y < box.GetBottom() - 1; ++y)
          for (int x = box.x + 2; x < box.GetRight() - 1; ++x)
            if (picture.GetRed(x, y) + picture.GetGreen(x, y) + picture.GetBlue(x, y) < 3 * 100) ++ink;
        EXPECT_GT(ink, 10) << "the field shows no text for " << field->GetValue().utf8_string();
      }
    }
    EXPECT_FALSE(rows.empty());
    EXPECT_GT(fieldsSeen, 0);
  }
};

TEST_F(PdsEditorTest, QueryBuildsRowsOnTheProductionAndCustomerPages) {
  StartEditor(false);
  ASSERT_EQ(host->book->GetPageCount(), 2u);
  EXPECT_EQ(host->book->GetPageText(0), "Production");
  EXPECT_EQ(host->book->GetPageText(1), "Customer");
  for (int kind : {1, 2}) {
    int x = 0, y = 0;
    pds->GetPage(kind)->GetScrollPixelsPerUnit(&x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 5);
  }
  EXPECT_EQ(Set(12)->panel, nullptr);  // neither kind: no row
  int longest = 0;
  for (PdsConfig *c : pds->GetConfigs()) {
    if (c->page == 0) continue;
    SCOPED_TRACE(c->name.utf8_string());
    ASSERT_NE(c->panel, nullptr);
    EXPECT_EQ(c->panel->GetParent(), pds->GetPage(c->page));
    PdsConfigPanelItem *item = Item(c);
    ASSERT_NE(item->removeButton, nullptr);
    EXPECT_EQ(item->removeButton->GetLabel(), "Unused");
    EXPECT_FALSE(item->removeButton->IsEnabled());
    for (const auto &t : FieldTexts(c)) EXPECT_EQ(t, "N/A");
    for (const wxString &line : {c->name, c->description})
      longest = std::max(longest, item->title->GetTextExtent(line).x);
  }
  for (PdsConfig *c : pds->GetConfigs()) {
    if (c->page == 0) continue;
    EXPECT_GE(Item(c)->sizer->GetItem(static_cast<size_t>(1))->GetMinSize().x, longest + 30) << c->name.utf8_string();
  }
  // A set without values has an empty value panel.
  EXPECT_TRUE(Set(17)->elements.IsEmpty());
  EXPECT_NE(Set(17)->panel, nullptr);
  // A second row is never built.
  EXPECT_EQ(Set(10)->CreatePanel(pds->GetPage(1), -1), nullptr);
}

TEST_F(PdsEditorTest, EditingAnUnusedSetMarksItUsed) {
  StartEditor();
  PdsConfig *gain = Set(11);
  Click(Item(gain)->removeButton);
  EXPECT_EQ(FieldTexts(gain), (std::vector<std::string>{"N/A", "N/A"}));
  Type(Element(gain, 0), "7");
  EXPECT_TRUE(gain->used);
  EXPECT_EQ(Item(gain)->removeButton->GetLabel(), "Remove");
  EXPECT_TRUE(Item(gain)->removeButton->IsEnabled());
  EXPECT_EQ(FieldTexts(gain), (std::vector<std::string>{"7", "0.12"}));
  EXPECT_EQ(Element(gain, 0)->GetValueText(), "7");
  EXPECT_EQ(Element(gain, 0)->editor->spin->GetValue(), 7);
  // The spin button writes its position and both handlers store it.
  Spin(Element(gain, 0), 9);
  EXPECT_EQ(Field(Element(gain, 0))->GetValue(), "9");
  EXPECT_EQ(Element(gain, 0)->GetValueText(), "9");
  // A text that is no number is handed on and leaves the spin button.
  Type(Element(gain, 0), "-");
  EXPECT_EQ(Element(gain, 0)->editor->spin->GetValue(), 9);
  EXPECT_EQ(Element(gain, 0)->GetValueText(), "9");  // the normal form keeps the number
  // The unchanged float still goes back as read.
  ASSERT_TRUE(pds->WriteAll(false, false, nullptr, nullptr));
  EXPECT_EQ(Store().find(11)->values[0].i, 9);
  EXPECT_EQ(Store().find(11)->values[1].f, 0.123f);
}

TEST_F(PdsEditorTest, RemoveMakesTheSetUnusedAndAWipingWriteDeletesIt) {
  StartEditor();
  PdsConfig *label = Set(16);
  ASSERT_EQ(Item(label)->removeButton->GetLabel(), "Remove");
  EXPECT_EQ(FieldTexts(label), (std::vector<std::string>{"Front desk"}));
  Click(Item(label)->removeButton);
  EXPECT_FALSE(label->used);
  EXPECT_EQ(Item(label)->removeButton->GetLabel(), "Unused");
  EXPECT_FALSE(Item(label)->removeButton->IsEnabled());
  EXPECT_EQ(FieldTexts(label), (std::vector<std::string>{"N/A"}));
  ASSERT_TRUE(pds->WriteAll(true, false, nullptr, nullptr));
  EXPECT_EQ(Store().find(16)->status, 0);
  EXPECT_EQ(Store().find(10)->status, 1);
}

TEST_F(PdsEditorTest, ListSetShowsItsChildRows) {
  StartEditor();
  PdsConfig *keys = Set(13);
  ASSERT_EQ(keys->childCount, 2);
  for (int k = 0; k < 2; ++k) {
    PdsConfig &child = keys->children[static_cast<size_t>(k)];
    ASSERT_NE(child.panel, nullptr) << k;
    EXPECT_EQ(child.panel->GetParent(), keys->panel);
    EXPECT_TRUE(child.panel->IsShown());
    PdsConfigPanelItem *item = Item(&child);
    EXPECT_EQ(item->removeButton, nullptr);
    auto *index = dynamic_cast<wxStaticText *>(item->sizer->GetItem(static_cast<size_t>(0))->GetWindow());
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->GetLabel(), wxString::Format("%d:", k));
    EXPECT_TRUE(index->HasFlag(wxALIGN_RIGHT));
    EXPECT_EQ(index->GetSize().x, 85);
  }
  Type(Element(keys, 0), "1");
  EXPECT_TRUE(keys->children[0].panel->IsShown());
  EXPECT_FALSE(keys->children[1].panel->IsShown());
  ASSERT_TRUE(pds->WriteAll(false, false, nullptr, nullptr));
  // An edit in an entry of an unused list reaches the device.
  Click(Item(keys)->removeButton);
  Type(Element(&keys->children[0], 0), "99");
  EXPECT_TRUE(keys->used);
  ASSERT_TRUE(pds->WriteAll(false, false, nullptr, nullptr));
  ASSERT_EQ(Store().entries_of(14).size(), 1u);
  EXPECT_EQ(Store().entries_of(14)[0][0].i, 99);
}

TEST_F(PdsEditorTest, RefusedWritePaintsTheTitleRed) {
  StartEditor(true, {{"params.q.10.fault.write", "refuse"}});
  PdsConfigPanelItem *serial = Item(Set(10));
  EXPECT_EQ(serial->title->GetForegroundColour(), *wxBLACK);
  EXPECT_FALSE(pds->WriteAll(false, false, nullptr, nullptr));
  pds->RefreshEditor();
  EXPECT_EQ(serial->title->GetForegroundColour(), *wxRED);
  bus->set_value("params.q.10.fault.write", "");
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
  pds->RefreshEditor();
  EXPECT_EQ(serial->title->GetForegroundColour(), *wxBLACK);
}

TEST_F(PdsEditorTest, EditorsAlignWithinASet) {
  StartEditor();
  PdsConfig *offset = Set(15);
  PdsConfigElement *mode = Element(offset, 0);
  PdsConfigElementVector *xy = Vector(offset, 1);
  PdsConfigElementVector *lr = Vector(offset, 2);
  // Label columns of one width, value fields starting at one x.
  const int label = mode->GetEditorLabelWidth();
  EXPECT_EQ(xy->first.GetEditorLabelWidth(), label);
  EXPECT_EQ(lr->first.GetEditorLabelWidth(), label);
  const int x = Field(mode)->GetScreenPosition().x;
  EXPECT_EQ(Field(&xy->first)->GetScreenPosition().x, x);
  EXPECT_EQ(Field(&lr->first)->GetScreenPosition().x, x);
  // Second components at one x, at least 30 pixels right of every value part.
  const int second = xy->second.editor->GetScreenPosition().x;
  EXPECT_EQ(lr->second.editor->GetScreenPosition().x, second);
  for (PdsConfigElementPanel *p : {mode->editor, xy->first.editor, lr->first.editor})
    EXPECT_GE(second - (p->GetScreenPosition().x + p->GetSize().x), 30);
  // Strings get wider fields; only integers get a spin button.
  EXPECT_GT(Field(Element(Set(16), 0))->GetSize().x, Field(mode)->GetSize().x);
  EXPECT_NE(mode->editor->spin, nullptr);
  EXPECT_EQ(xy->first.editor->spin, nullptr);
  EXPECT_EQ(Element(Set(16), 0)->editor->spin, nullptr);
  EXPECT_EQ(Element(Set(11), 1)->editor->spin, nullptr);
  // The integer range reaches the spin button.
  EXPECT_EQ(Element(Set(11), 0)->editor->spin->GetMax(), 10);
}

TEST_F(PdsEditorTest, ConnectionWithoutANotebookBuildsNoWindow) {
  StartDevice({});
  EXPECT_EQ(pds->GetPage(1), nullptr);
  for (PdsConfig *c : pds->GetConfigs()) EXPECT_EQ(c->panel, nullptr);
  pds->RefreshEditor();
}

TEST_F(PdsEditorTest, NotebookMayGoBeforeTheConnection) {
  StartEditor();
  host->Destroy();
  host = nullptr;
  guitest::Drain();
  EXPECT_EQ(pds->GetEditorBook(), nullptr);
  EXPECT_EQ(Set(10)->panel, nullptr);
  ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));  // moves no spin button of a gone window
}

TEST_F(PdsEditorTest, TheProductionPageShowsItsRowsAndValues) { CheckPicture(1); }

TEST_F(PdsEditorTest, TheCustomerPageShowsItsRowsAndValues) { CheckPicture(2); }

}  // namespace

