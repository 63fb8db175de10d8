/*
 * Runs a connection to the touch device and keeps the list of parameter sets in step with it and
 * with the notebook pages that show them. Open creates the client, QuerySupportedConfigs turns the
 * device's descriptors into sets (and rows, when there is a notebook), and the read, write and
 * wipe calls then walk that list and report through Log. The text and file calls work on the same
 * list without touching the device. Rows point at sets, so pages are removed before the sets are
 * freed. Writes and wipes first enter the upgrade state and end with a commit, which is skipped
 * when a write fails.
 */
#include "pds/PdsConfigDevice.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <wx/bookctrl.h>
#include <wx/sizer.h>
#include <wx/thread.h>

#include "comm/QVProtocolClient.h"
#include "pds/PdsConfigGuiPanel.h"
#include "base/qvlog.h"
#include "base/qvsafe.h"
#include "usb/TouchDeviceProbe.h"

#ifndef TOUCH_VENDOR_ID
// Fallback for a build that does not define the vendor id itself.
#define TOUCH_VENDOR_ID 0x1234
#endif

namespace {

// The device numbers its descriptors in 8 bits.
constexpr uint32_t kMaxQueries = 256;

// The bytes of a descriptor are an array the caller must free; holding them this way frees them on
// each early return of the query loop.
struct DataDeleter {
  void operator()(uint8_t *p) const { delete[] p; }
};

struct QueryDeleter {
  void operator()(qvprotocol_query_t *q) const { qvprotocol_param_free_query(q); }
};

// Percent of k sets done out of count, in unsigned arithmetic.
int Percent(unsigned k, unsigned count) { return count ? static_cast<int>(100u * k / count) : 100; }

}  // namespace

// With DeleteContents, clearing the list also deletes the sets in it.
PdsConfigDevice::PdsConfigDevice() { configs.DeleteContents(true); }

PdsConfigDevice::~PdsConfigDevice() {
  // The order matters: the pages go while the sets still exist, because RemovePages calls each set
  // to drop its window pointers.
  SetEditorBook(nullptr);
  configs.Clear();
  Close();
}

void PdsConfigDevice::SetEditorBook(wxBookCtrlBase *book) {
  if (book == editorBook) return;
  if (editorBook) {
    // Deletes just the two pages built here; other pages of the host's notebook stay.
    RemovePages(false);
    // Without this, the old notebook's destruction would later call into a connection that no
    // longer uses it or is already gone.
    editorBook->Unbind(wxEVT_DESTROY, &PdsConfigDevice::OnBookDestroyed, this);
  }
  editorBook = book;
  if (editorBook) editorBook->Bind(wxEVT_DESTROY, &PdsConfigDevice::OnBookDestroyed, this);
}

void PdsConfigDevice::OnBookDestroyed(wxWindowDestroyEvent &event) {
  event.Skip();
  // Destroy events of child windows propagate up to the notebook's handlers, so one for a page can
  // arrive here too; only the notebook's own counts.
  if (event.GetEventObject() != editorBook) return;
  // The pages go with the notebook.
  for (PdsConfig *c : configs) c->ForgetEditor();
  editorBook = nullptr;
  for (int k = 0; k < 3; ++k) {
    pages[k] = nullptr;
    pageSizers[k] = nullptr;
  }
}

void PdsConfigDevice::RemovePages(bool allPages) {
  for (PdsConfig *c : configs) c->ForgetEditor();
  if (editorBook) {
    if (allPages) {
      editorBook->DeleteAllPages();
    } else {
      for (int k = 1; k <= 2; ++k) {
        // The index is looked up afresh for each page because a deletion shifts the rest: with the
        // pages at 0 and 1, deleting the first moves the second to 0. A page the host has already
        // taken out is not found and is skipped.
        const int at = pages[k] ? editorBook->FindPage(pages[k]) : wxNOT_FOUND;
        if (at != wxNOT_FOUND) editorBook->DeletePage(static_cast<size_t>(at));
      }
    }
  }
  for (int k = 0; k < 3; ++k) {
    pages[k] = nullptr;
    pageSizers[k] = nullptr;
  }
}

// Fills slots 1 and 2, indexed by a set's page value. Slot 0 stays null, which is how a set of
// neither kind ends up without a row.
void PdsConfigDevice::BuildGuiPages() {
  if (!editorBook) return;
  for (int k = 1; k <= 2; ++k) {
    pages[k] = new PdsConfigGuiPanel(editorBook, this);
    pageSizers[k] = new wxBoxSizer(wxVERTICAL);
  }
  for (int k = 1; k <= 2; ++k) {
    // The page owns its sizer from here on, so RemovePages merely nulls the sizer pointers.
    pages[k]->SetSizer(pageSizers[k]);
    pages[k]->FitInside();
    pages[k]->SetScrollRate(5, 5);
  }
  editorBook->AddPage(pages[1], "Production", false);
  editorBook->AddPage(pages[2], "Customer", false);
}

void PdsConfigDevice::RefreshEditor() {
  if (!editorBook) return;
  for (PdsConfig *c : configs) c->UpdatePanel(false);
  for (PdsConfigGuiPanel *page : pages) {
    if (!page) continue;
    page->Layout();
    page->FitInside();
    page->Refresh(true);
  }
  editorBook->Layout();
  editorBook->Refresh();
}

// Overwrites the text and percent of the caller's event, then queues a clone that the target's
// queue owns. The caller can therefore reuse one event for a whole run of lines.
void PdsConfigDevice::Log(const wxString &line, int percent, wxEvtHandler *target, wxCommandEvent *event) {
  if (echoToConsole) qvlog_printf("%s\n", line.utf8_string().c_str());
  if (!target || !event) return;
  event->SetString(wxString());
  event->SetInt(percent);
  target->QueueEvent(event->Clone());
}

bool PdsConfigDevice::Open(wxEvtHandler *target, wxCommandEvent *event, int serial) {
  TouchDeviceProbe probe;
  if (device) return true;
  // Only an unfiltered search exists here: a serial number finds nothing.
  productId = serial == 0 ? static_cast<uint16_t>(probe.Poll(0xFFFF, 0, false, 0)) : 0;
  // 0 stands for no usable device, whether the search failed or a serial number was asked for.
  if (productId == 0) {
    Log("ERROR: No Korvalen device found (none, multiple, or no matching serial number).", -1, target, event);
    return false;
  }
  device = new QVProtocolClient(TOUCH_VENDOR_ID, productId);
  if (!device->Open()) {
    Log(wxString::Format("ERROR: Could not open Korvalen device [%.4X].", productId), -1, target, event);
    // Frees the client again, so a non-null device keeps meaning an open connection and a later
    // Open starts afresh.
    Close();
    return false;
  }
  int version = 0;
  wxString productText;
  if (!device->GetDeviceInfo(version, productText)) {
    deviceName.clear();
    Log("ERROR: QVProtocol is not available.", -1, target, event);
    Close();
    return false;
  }
  deviceName = productText;
  Log(wxString::Format("Found Korvalen device %s with QVProtocol version %d", deviceName, version), -1, target,
      event);
  return true;
}

// May be called repeatedly or without a connection. The product id is kept.
void PdsConfigDevice::Close() {
  deviceName.clear();
  if (!device) return;
  device->Close();
  delete device;
  device = nullptr;
}

PdsConfig *PdsConfigDevice::FindConfig(int containerId) {
  for (PdsConfig *c : configs)
    if (c->containerId == containerId) return c;
  return nullptr;
}

// Returns false so that a query step can report, close and leave in one statement. Sets built
// before the failure stay in the list.
bool PdsConfigDevice::QueryFailed(const wxString &line) {
  Log(line, -1, nullptr, nullptr);
  Close();
  return false;
}

bool PdsConfigDevice::QuerySupportedConfigs() {
  // The query builds windows: GTK must not be called from another thread.
  wxCHECK_MSG(!editorBook || wxIsMainThread(), false, "an editor's connection queries on the GUI thread");
  qvprotocol_param_reset();
  qvprotocol_param_set_product_id(productId);
  if (editorBook) {
    // The windows point at the sets: they go first.
    RemovePages(true);
    // The pages must exist before the descriptor loop, which adds each set's row as soon as the
    // set is built.
    BuildGuiPages();
  }
  // Happens before the connection is checked, so a query without an open device leaves an empty
  // list.
  configs.Clear();
  if (!device) return QueryFailed("ERROR: Could not get supported query version");

  uint32_t version = 0;
  if (!device->GetSupportedQueryVersion(version)) {
    deviceName.clear();
    return QueryFailed("ERROR: Could not get supported query version");
  }
  // Version 0 is the only descriptor layout read here; a negative version
  // is no version at all.
  const int32_t signedVersion = static_cast<int32_t>(version);
  // The minimum is 0 for each version that passes the first test: a device reporting 3 is asked
  // for 0, while 0xFFFFFFFF becomes -1 and is refused without a request.
  if (signedVersion < 0 || !device->SetQueryVersion(static_cast<uint32_t>(std::min(signedVersion, 0)))) {
    deviceName.clear();
    return QueryFailed("ERROR: Could not set supported query version.");
  }
  uint32_t n = 0;
  // The index is sent as 8 bits, so the limit keeps it from wrapping: with 257 descriptors, index
  // 256 would ask for descriptor 0 again.
  if (!device->GetQueryCount(n, queryGuard) || n > kMaxQueries) {
    deviceName.clear();
    return QueryFailed("ERROR: Could not get nbr supported queries.");
  }
  int widest = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t *bytes = nullptr;
    int length = 0;
    if (!device->GetQuery(static_cast<uint8_t>(i), queryGuard, bytes, length))
      return QueryFailed("ERROR: Could not get query.");
    std::unique_ptr<uint8_t[], DataDeleter> data(bytes);
    std::unique_ptr<qvprotocol_query_t, QueryDeleter> q(qvprotocol_param_q_unpack(data.get(), length));
    if (!q || qvprotocol_param_add_query(q.get()) != 0) return QueryFailed("ERROR: Could not unpack query.");
    // A non-zero list_id marks a descriptor of list entries. It gets no set of its own here but
    // makes its owner a list set: with list_id 12 and id 13, set 12 gets childQueryId 13. The
    // owner must have been described earlier; otherwise the entry descriptor is reported and
    // skipped, and the query goes on. It is already in the query table by now, where descriptors
    // are looked up.
    if (q->list_id != 0) {
      bool found = false;
      for (PdsConfig *c : configs) {
        if (c->containerId == static_cast<int32_t>(q->list_id)) {
          c->childQueryId = static_cast<int32_t>(q->id);
          found = true;
        }
      }
      if (!found) {
        qvlog_printf("ERROR: Could not find container id '%d' for token '%s'.", static_cast<int>(q->list_id),
                     q->name ? q->name : "");
        Log("ERROR: Could not find container id", -1, nullptr, nullptr);
      }
      continue;
    }
    auto *set = new PdsConfig(q.get(), this);
    // The list owns the set from here on.
    configs.Append(set);
    // Only the production and customer kinds have a page.
    if (editorBook && pages[set->page]) {
      pageSizers[set->page]->Add(set->CreatePanel(pages[set->page], -1), 0, wxEXPAND | wxALL, 5);
      widest = std::max(widest, set->GetTitleWidth());
    }
  }
  // All titles get the width of the widest one, which is known only after the last row is built,
  // so the columns line up.
  if (editorBook)
    for (PdsConfig *c : configs) c->SetTitleWidth(widest);
  RefreshEditor();
  return true;
}

bool PdsConfigDevice::ReadAll(wxEvtHandler *target, wxCommandEvent *event) {
  const unsigned count = static_cast<unsigned>(configs.GetCount());
  unsigned k = 0;
  for (PdsConfig *c : configs) {
    ++k;
    // A false result ends the whole read; a set that was read but is not valid is handled below
    // and the loop goes on.
    if (!c->Read(device)) {
      Log("ERROR: Read from device failed", -1, target, event);
      return false;
    }
    if (c->valid) {
      Log(wxString::Format("Read: %s", c->name), Percent(k, count), target, event);
    } else {
      // Keeps a later WriteAll from writing the invalid values back.
      c->SetUsed(false);
      Log(wxString::Format("Invalid: %s", c->name), Percent(k, count), target, event);
    }
  }
  return true;
}

// A failed write does not stop the loop, so the remaining sets are still tried and reported, but
// it prevents the commit. A failed wipe of an unused set is only logged.
bool PdsConfigDevice::WriteAll(bool wipeUnused, bool readBack, wxEvtHandler *target, wxCommandEvent *event) {
  if (!device || !device->EnterUpgradeState()) {
    Log("ERROR: Could not stop touch (write).", -1, target, event);
    return false;
  }
  const unsigned count = static_cast<unsigned>(configs.GetCount());
  unsigned k = 0;
  bool allWritten = true;
  for (PdsConfig *c : configs) {
    ++k;
    if (c->used) {
      Log(wxString::Format("Write: %s", c->name), Percent(k, count), target, event);
      if (!c->Write(device)) {
        Log("ERROR: Write to device failed", -1, target, event);
        allWritten = false;
      }
    } else if (wipeUnused) {
      Log(wxString::Format("Wipe: %s", c->name), Percent(k, count), target, event);
      if (!c->Wipe(device)) Log("ERROR: Wipe from device failed", -1, target, event);
    }
  }
  if (!allWritten) {
    Log("ERROR: Invalid configuration", -1, target, event);
    return false;
  }
  // The result does not affect the commit; ReadAll logs a failure itself. Sets that come back
  // invalid turn unused.
  if (readBack) ReadAll(target, event);
  if (!device->CommitConfiguration(target, event)) {
    Log("ERROR: Could not commit configuration (write)", 0, target, event);
    return false;
  }
  return true;
}

// Stricter than the wiping in WriteAll: the first set that cannot be wiped ends the run before the
// commit.
bool PdsConfigDevice::WipeAll() {
  if (!device || !device->EnterUpgradeState()) {
    Log("ERROR: Could not stop touch (wipe-all).", -1, nullptr, nullptr);
    return false;
  }
  for (PdsConfig *c : configs) {
    Log(wxString::Format("Wipe : %s", c->description), -1, nullptr, nullptr);
    if (!c->Wipe(device)) {
      Log("ERROR: Wipe from device failed", -1, nullptr, nullptr);
      return false;
    }
  }
  if (!device->CommitConfiguration(nullptr, nullptr)) {
    Log("ERROR: Could not commit configuration (wipe-all)", -1, nullptr, nullptr);
    return false;
  }
  return true;
}

// The sets in memory keep their values and flags; ReadAll brings them in line with the device.
bool PdsConfigDevice::FactoryDefaultWipe(wxEvtHandler *target, wxCommandEvent *event) {
  if (!device || !device->EnterUpgradeState()) {
    Log("ERROR: Could not stop touch (factory default wipe).", 0, target, event);
    return false;
  }
  if (!device->FactoryDefaultWipe(target, event)) {
    Log("ERROR: Could not factory default wipe parameters", 0, target, event);
    return false;
  }
  if (!device->CommitConfiguration(target, event)) {
    Log("ERROR: Could not commit configuration (factory default wipe)", 0, target, event);
    return false;
  }
  return true;
}

bool PdsConfigDevice::RestartSystem(wxEvtHandler *target, wxCommandEvent *event) {
  Log("Restarting System.", -1, target, event);
  // The connection closes only after the restart call succeeds; otherwise it stays open.
  if (device && device->Restart()) {
    Close();
    return true;
  }
  Log("ERROR: Could not restart system.", -1, target, event);
  return false;
}

// An invalid set has nothing after its '=', so the result is true with an empty text.
bool PdsConfigDevice::GetConfigText(int containerId, wxString &text) {
  text.clear();
  PdsConfig *c = FindConfig(containerId);
  if (!c) return false;
  const wxString form = c->ToText();
  // Splits at the first '=', so one inside a value survives: X="a=b" gives "a=b" in quotes, and
  // then a=b.
  const int eq = form.Find('=');
  wxString s = TrimLeft(TrimRight(eq == wxNOT_FOUND ? wxString() : form.Mid(static_cast<size_t>(eq) + 1)));
  // Only the outermost quotes go: "a" "b" becomes a" "b.
  if (s.StartsWith("\"")) {
    s.Remove(0, 1);
    if (s.EndsWith("\"")) s.RemoveLast();
  }
  text = s;
  return true;
}

// The line needs the name and '=' as well, unlike the text GetConfigText returns. The caller's
// text is trimmed even when the set then refuses it.
bool PdsConfigDevice::SetConfigText(int containerId, wxString &text) {
  PdsConfig *c = FindConfig(containerId);
  if (!c) return false;
  text = TrimLeft(TrimRight(text));
  return c->SetFromText(text);
}

bool PdsConfigDevice::SetConfigText(int containerId, const wxString &text) {
  // The non-const copy selects the trimming overload; passing text itself would call this function
  // again without end.
  wxString copy = text;
  return SetConfigText(containerId, copy);
}

bool PdsConfigDevice::WriteFile(const wxString &path, bool usedOnly) {
  std::string bytes;
  // Checking continues after the first bad value, so one run names them all.
  bool holds = true;
  for (PdsConfig *c : configs) {
    if (usedOnly && !c->used) continue;
    Log(wxString::Format("WriteFile: %s", c->name), -1, nullptr, nullptr);
    // The file has no escapes: a value that would read back otherwise is
    // named, and nothing is written.
    for (const wxString &why : c->ValuesTextCannotHold()) {
      Log("ERROR: WriteFile: " + why + ", which a parameter file cannot hold", -1, nullptr, nullptr);
      holds = false;
    }
    bytes += c->ToText().utf8_string() + "\r\n";
  }
  if (!holds) return false;
  // A failed write keeps the old file.
  std::string error;
  if (safe_replace_file(path.utf8_string().c_str(), bytes.data(), bytes.size(), &error)) return true;
  Log("ERROR: WriteFile: " + wxString::FromUTF8(error), -1, nullptr, nullptr);
  return false;
}

bool PdsConfigDevice::ReadLines(const std::function<const wxString *()> &nextLine) {
  // Also marks the values invalid, so a set that no line fills does not keep its old values as
  // valid.
  for (PdsConfig *c : configs) c->SetUsed(false);
  bool ok = true;
  while (const wxString *line = nextLine()) {
    if (TrimRight(*line).empty()) continue;
    int taken = 0;
    // Does not stop at the first taker, because the count must reveal a line that two sets accept.
    // Such a line is reported, yet both sets keep what they took, and the remaining lines are
    // still applied.
    for (PdsConfig *c : configs) taken += c->SetFromText(*line) ? 1 : 0;
    if (taken == 1) continue;
    Log(wxString::Format("ERROR: File param %s unknown or invalid value type\n", *line), -1, nullptr, nullptr);
    qvlog_printf("File param %s unknown or invalid value type\n", line->utf8_string().c_str());
    ok = false;
  }
  return ok;
}
