// One parameter set of the device's parameter store, built from the query
// descriptor the device gave for it: its typed values (PdsConfigElement),
// for a list set its child sets, and the flags by which its connection
// (PdsConfigDevice) decides what to write:
//   used         the set belongs on the device: written, or wiped on request
//   valid        the values are valid (read with a good status, or parsed)
//   writeFailed  the last write failed
//
// A list set is a set whose childQueryId is not 0: its first value is the
// number of entries, and each entry is a child set built from the
// descriptor childQueryId. Children are read, written and wiped with their
// list set; they are never deleted while it lives (a smaller count hides
// them).
#pragma once

#include <wx/arrstr.h>
#include <wx/list.h>
#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "pds/PdsConfigElement.h"
#include "touchctl/controller/qvprotocol_config.h"

class PdsConfig;
class PdsConfigDevice;
class PdsConfigPanel;
class QVProtocolClient;
class wxWindow;

// Typed lists; a set's element list and the connection's set list own what
// they hold (DeleteContents).
WX_DECLARE_LIST(PdsConfigElement, PdsConfigElementList);
WX_DECLARE_LIST(PdsConfig, PdsConfigList);

// The child sets of a list set, owned and kept in order; they are only ever
// added. (A set is never copied, which an object array would require.)
class PdsConfigContainer {
 public:
  void Add(PdsConfig *config);
  size_t GetCount() const { return items_.size(); }
  PdsConfig &Item(size_t index) const { return *items_.at(index); }
  PdsConfig &operator[](size_t index) const { return Item(index); }

 private:
  std::vector<std::unique_ptr<PdsConfig>> items_;
};

class PdsConfig {
 public:
  // Largest number of entries of a list set (the device numbers them in 8 bits).
  static constexpr int kMaxChildCount = 256;

  PdsConfig(const qvprotocol_query_t *descriptor, PdsConfigDevice *device);
  ~PdsConfig();
  PdsConfig(const PdsConfig &) = delete;
  PdsConfig &operator=(const PdsConfig &) = delete;

  // Device operations through the numbered device protocol; the descriptor
  // is looked up in the process-wide query table by containerId.
  bool Read(QVProtocolClient *client);
  bool Write(QVProtocolClient *client);
  bool Wipe(QVProtocolClient *client);

  // writeFailed = false; used and valid = used; UpdateChildren.
  void SetUsed(bool used);
  // Brings the children in line with the first value (the list's count).
  void UpdateChildren();

  // The set's one-line text form: name, '=', and while valid the values
  // separated by spaces; a list set's children follow on lines of their own
  // (separated by "\n").
  wxString ToText();
  // Takes a text form line: true when this set (or, for a line naming its
  // entry set, its next child) took it. The values are taken all or none: a
  // value that does not parse leaves every value as it was and the set
  // invalid.
  bool SetFromText(const wxString &line);
  // The values of the text form (the set's and its entries' in use) that
  // would not read back the same from it, one line each: the set's name,
  // the value's position from 1 and why.
  wxArrayString ValuesTextCannotHold();

  // The editor (GUI thread only; see PdsConfigPanel).
  // An edit happened: children follow the count, the row when it changed.
  void OnElementChanged();
  // Builds the set's row on parent (index: position shown in a child's
  // row, -1 for a set of the connection's list); null when it has one.
  wxWindow *CreatePanel(wxWindow *parent, int index);
  // Brings the row and the editors up to date with the model.
  void UpdatePanel(bool renormalise);
  // Width of the row's title column; -1 without row.
  int GetTitleWidth() const;
  void SetTitleWidth(int width);
  wxWindow *CreateElementEditor(wxWindow *parent, int index);
  int GetElementLabelWidth(int index);
  int GetElementValueWidth(int index);
  int GetElementSecondLabelWidth(int index);
  // Drops every pointer to the set's windows (they are gone).
  void ForgetEditor();

  bool IsListSet() const { return childQueryId != 0; }
  // Children 0 to childCount - 1 that exist.
  int ChildrenInUse() const;
  // Whether element is the set's last string element.
  bool IsLastString(const PdsConfigElement *element) const;

  PdsConfigElementList elements;
  wxString description;
  wxString name;
  int32_t containerId = 0;
  int32_t page = 0;
  int32_t childQueryId = 0;
  int32_t childCount = 0;
  PdsConfigContainer children;
  int32_t childCursor = 0;
  PdsConfigPanel *panel = nullptr;
  bool panelPending = false;
  wxWindow *panelParent = nullptr;
  int32_t panelIndex = -1;
  PdsConfigDevice *device = nullptr;
  int32_t titleWidth = 0;
  bool used = false;
  bool valid = false;
  bool writeFailed = false;
  bool shown = true;
  bool childCountChanged = false;
  // The list set this set is an entry of; null for a set of the
  // connection's list.
  PdsConfig *listParent = nullptr;

 private:
  PdsConfigElement *ElementAt(int index) const;
  // The descriptor of the set in the query table and the size of its
  // messages; false when there is none or a type letter is unknown.
  bool Descriptor(const qvprotocol_query_t **query, int *maxSize) const;
};
