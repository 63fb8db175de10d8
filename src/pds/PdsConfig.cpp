/*
 * Keeps one device parameter set as a list of typed elements and moves its values between the
 * device and lines of text. The constructor builds the elements from the query table; Read and
 * Write look the query up again by containerId and pass the elements in list order. In a set with
 * a child query the first element is the number of children, which UpdateChildren turns into child
 * objects. Device and text operations handle the set itself first and then the children in use.
 * The used, valid and writeFailed flags carry the outcome between calls.
 */
#include "pds/PdsConfig.h"

#include <wx/listimpl.cpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "comm/QVProtocolClient.h"
#include "usb/TextBytes.h"
#include "pds/PdsConfigPanel.h"
#include "pds/pds_numbers.h"
#include "base/qvlog.h"

// The macros generate the code that deletes list items, so the item types must be complete here
// for their destructors to run.
WX_DEFINE_LIST(PdsConfigElementList);
WX_DEFINE_LIST(PdsConfigList);

namespace {

// A text of the query table (library copy released here); empty when absent.
wxString TakeText(char *text) {
  if (!text) return wxString();
  wxString s = TextFromBytes(text, strlen(text));
  free(text);
  return s;
}

struct ReplyDeleter {
  void operator()(uint8_t *p) const { delete[] p; }
};

}  // namespace

void PdsConfigContainer::Add(PdsConfig *config) { items_.emplace_back(config); }

PdsConfig::PdsConfig(const qvprotocol_query_t *q, PdsConfigDevice *device_) : device(device_) {
  // The list owns its elements and deletes them when it is destroyed.
  elements.DeleteContents(true);
  if (!q) return;
  containerId = static_cast<int32_t>(q->id);
  description = TextFromBytes(q->description, q->description ? strlen(q->description) : 0);
  name = TextFromBytes(q->name, q->name ? strlen(q->name) : 0);
  // The customer flag wins when both flags are set: page 2 for customer, 1 for production alone, 0
  // for neither.
  page = (q->flags & QVPROTOCOL_FLAG_CUSTOMER) ? 2 : (q->flags & QVPROTOCOL_FLAG_PRODUCTION) ? 1 : 0;
  for (int i = 0; i < q->nbr_sub_params; ++i) {
    const char type = q->types ? q->types[i] : '\0';
    const qvprotocol_sub_param_t *range = q->sub_params ? &q->sub_params[i] : nullptr;
    const bool ranged = range && range->has_range;
    float fmin = 0, fmax = 0;
    if (ranged) {
      // The table keeps float limits as raw bits in the same fields as the integer limits. Copying
      // the bytes keeps the bit pattern, so 0x3F800000 becomes 1.0, where a conversion would give
      // a number above a billion.
      memcpy(&fmin, &range->min, sizeof fmin);
      memcpy(&fmax, &range->max, sizeof fmax);
    }
    PdsConfigElement *e = nullptr;
    switch (type) {
      case 'i': {
        e = new PdsConfigElementInt(this, i, TakeText(qvprotocol_param_get_sub_name(q, q->sub_param_names, i)),
                                    TakeText(qvprotocol_param_get_sub_name(q, q->sub_param_descriptions, i)));
        if (ranged) e->SetRange(range->min, range->max);
        break;
      }
      case 'f':
      case 's': {
        const wxString n = TakeText(qvprotocol_param_get_sub_name(q, q->sub_param_names, i));
        const wxString u = TakeText(qvprotocol_param_get_sub_name(q, q->sub_param_descriptions, i));
        if (type == 'f') {
          e = new PdsConfigElementFloat(this, i, n, u);
          if (ranged) e->SetRange(fmin, fmax);
        } else {
          e = new PdsConfigElementStr(this, i, n, u);
        }
        break;
      }
      case 'v': {
        auto *v = new PdsConfigElementVector(this, i, wxString(), wxString());
        // The part argument runs against the field order: first is asked for with 1 and second
        // with 0.
        v->first.name = TakeText(qvprotocol_param_get_vector_part_name(q, q->sub_param_names, i, 1));
        v->first.unit = TakeText(qvprotocol_param_get_vector_part_name(q, q->sub_param_descriptions, i, 1));
        v->second.name = TakeText(qvprotocol_param_get_vector_part_name(q, q->sub_param_names, i, 0));
        v->second.unit = TakeText(qvprotocol_param_get_vector_part_name(q, q->sub_param_descriptions, i, 0));
        if (ranged) v->SetRange(fmin, fmax);
        e = v;
        break;
      }
      default:
        // No element is made for such a type. The element count then stays below nbr_sub_params,
        // which makes Write refuse the set.
        qvlog_printf("    Unspupported type '%c'\n", type);
        break;
    }
    if (e) elements.Append(e);
  }
}

PdsConfig::~PdsConfig() = default;

int PdsConfig::ChildrenInUse() const {
  // The two numbers can differ. After a list shrinks from 5 to 3, five children exist and 3 are in
  // use; if only 2 of 5 could be created, the result is 2.
  return std::clamp(childCount, 0, static_cast<int>(children.GetCount()));
}

bool PdsConfig::IsLastString(const PdsConfigElement *element) const {
  const PdsConfigElement *last = nullptr;
  for (PdsConfigElement *e : elements)
    if (dynamic_cast<PdsConfigElementStr *>(e)) last = e;
  return last == element;
}

bool PdsConfig::Descriptor(const qvprotocol_query_t **query, int *maxSize) const {
  *query = qvprotocol_param_find_query(0, static_cast<uint32_t>(containerId));
  *maxSize = *query ? qvprotocol_param_w_get_max_size(*query) : 0;
  // A size of 0 counts as failure, so the callers do not start a message in an empty buffer.
  return *query && *maxSize > 0;
}

bool PdsConfig::Read(QVProtocolClient *client) {
  const qvprotocol_query_t *q = qvprotocol_param_find_query(0, static_cast<uint32_t>(containerId));
  if (!client || !q) return false;
  uint8_t *bytes = nullptr;
  int length = 0;
  if (!client->ReadParameter(q, bytes, length)) return false;
  std::unique_ptr<uint8_t[], ReplyDeleter> reply(bytes);
  const qvprotocol_query_t *named = qvprotocol_param_r_begin(reply.get(), length, 0);
  // The reply names the query it answers; values of another query must not be loaded into these
  // elements.
  if (!named || named->id != static_cast<uint32_t>(containerId)) return false;
  valid = qvprotocol_param_r_get_status();
  for (PdsConfigElement *e : elements) e->LoadFromReply(valid);
  // The reply is released only after the elements have loaded from it, and before the children
  // request replies of their own.
  reply.reset();
  // An answer whose status is not valid still counts as a completed read, but the children are not
  // read.
  if (!valid) return true;
  // A list longer than the device can number is no list this set can hold.
  if (IsListSet() && !elements.IsEmpty()) {
    int32_t n;
    if (pds::ParseInt(elements.GetFirst()->GetData()->GetValueText(), &n) && n > kMaxChildCount) return false;
  }
  writeFailed = false;
  used = valid = true;
  // The child count comes from the element just loaded, so the children are adjusted before they
  // are read.
  UpdateChildren();
  for (int i = 0; i < ChildrenInUse(); ++i) children[static_cast<size_t>(i)].Read(client);
  return true;
}

bool PdsConfig::Write(QVProtocolClient *client) {
  const qvprotocol_query_t *q = nullptr;
  int maxSize = 0;
  bool ok = client && Descriptor(&q, &maxSize);
  if (ok) {
    std::vector<uint8_t> buffer(static_cast<size_t>(maxSize));
    qvprotocol_param_w_begin(q, buffer.data(), 0, 1);
    // A message with a value missing would go out incomplete: refuse it.
    for (PdsConfigElement *e : elements) {
      if (!e->AppendToMessage()) {
        ok = false;
        break;
      }
    }
    // A sub-parameter without an element would be missing from the message: with 3 in the query
    // and 2 elements, nothing is sent.
    if (ok && static_cast<int>(elements.GetCount()) != q->nbr_sub_params) ok = false;
    ok = ok && client->WriteParameter(q, buffer.data(), qvprotocol_param_w_get_size());
  }
  valid = ok;
  writeFailed = !ok;
  // The children are written even when this set's own write failed; the result speaks for this set
  // alone.
  for (int i = 0; i < ChildrenInUse(); ++i) children[static_cast<size_t>(i)].Write(client);
  return ok;
}

bool PdsConfig::Wipe(QVProtocolClient *client) {
  const qvprotocol_query_t *q = nullptr;
  int maxSize = 0;
  if (!client || !Descriptor(&q, &maxSize)) return false;
  std::vector<uint8_t> buffer(static_cast<size_t>(maxSize));
  // A wipe passes 1 where Write passes 0 and appends no values, so the message is finished right
  // after its start.
  qvprotocol_param_w_begin(q, buffer.data(), 1, 1);
  if (!client->WriteParameter(q, buffer.data(), qvprotocol_param_w_get_size())) return false;
  // The flags change only once the device has acknowledged; a refused wipe leaves this set and its
  // children as they were.
  used = false;
  valid = false;
  for (int i = 0; i < ChildrenInUse(); ++i) children[static_cast<size_t>(i)].Wipe(client);
  return true;
}

// Changes only the state held here; nothing is sent to the device.
void PdsConfig::SetUsed(bool used_) {
  writeFailed = false;
  used = used_;
  valid = used_;
  UpdateChildren();
}

void PdsConfig::UpdateChildren() {
  if (childQueryId == 0 || elements.IsEmpty()) return;
  int32_t n;
  // A count that does not parse, is negative or exceeds the limit puts no child in use. The child
  // objects already made stay in the list.
  if (!pds::ParseInt(elements.GetFirst()->GetData()->GetValueText(), &n) || n < 0 || n > kMaxChildCount) {
    childCount = 0;
    return;
  }
  // The comparison needs the old count, so it comes before the assignment.
  childCountChanged = n != childCount;
  childCount = n;
  // The list only grows. Going from 5 to 2 and back to 5 uses the same five objects again, with
  // the values they held.
  while (static_cast<int>(children.GetCount()) < n) {
    const qvprotocol_query_t *q = qvprotocol_param_find_query(0, static_cast<uint32_t>(childQueryId));
    // The list may now be shorter than childCount; ChildrenInUse limits the loops to what exists.
    if (!q) break;
    auto *child = new PdsConfig(q, device);
    child->listParent = this;
    if (panel) {
      // Its row is built into this set's row at the next refresh.
      child->panelPending = true;
      child->panelParent = panel;
      // The count is taken before the child is added, so it equals the child's index in the list.
      child->panelIndex = static_cast<int32_t>(children.GetCount());
      child->titleWidth = GetTitleWidth();
    }
    children.Add(child);
  }
  if (panel)
    for (size_t i = 0; i < children.GetCount(); ++i) children[i].shown = static_cast<int>(i) < n;
}

// A set that is not valid gives just its name and "=", which keeps its line in place. Each child
// in use follows on a new line, the order SetFromText expects.
wxString PdsConfig::ToText() {
  wxString text = name + "=";
  if (valid)
    for (PdsConfigElement *e : elements) text += e->ToText();
  for (int i = 0; i < ChildrenInUse(); ++i) text += "\n" + children[static_cast<size_t>(i)].ToText();
  return text;
}

wxArrayString PdsConfig::ValuesTextCannotHold() {
  wxArrayString lines;
  // Only valid values are examined, since ToText writes no others.
  if (valid) {
    int position = 0;
    for (PdsConfigElement *e : elements) {
      // Positions count from 1 and include the elements without a problem, so the reported number
      // is the value's place in the line.
      ++position;
      const wxString why = e->TextCannotHold();
      if (!why.empty()) lines.Add(wxString::Format("%s value %d holds %s", name, position, why));
    }
  }
  for (int i = 0; i < ChildrenInUse(); ++i)
    WX_APPEND_ARRAY(lines, children[static_cast<size_t>(i)].ValuesTextCannotHold());
  return lines;
}

// Takes one line per call, so the lines must arrive in ToText's order. For a list, its own line
// sets the count and resets childCursor. With a count of 2, the next two child lines go to
// children 0 and 1, and a third is refused.
bool PdsConfig::SetFromText(const wxString &line) {
  const int eq = line.Find('=');
  const wxString head = TrimLeft(TrimRight(eq == wxNOT_FOUND ? line : line.Left(static_cast<size_t>(eq))));
  if (head != name) {
    if (childCursor >= ChildrenInUse()) return false;
    // A line naming the entry holds its place even when its values are
    // refused: the lines after it still go to the entries they were written
    // for, not one entry early.
    PdsConfig &child = children[static_cast<size_t>(childCursor)];
    const bool taken = child.SetFromText(line);
    if (taken || head == child.name) ++childCursor;
    return taken;
  }
  childCursor = 0;
  valid = true;
  wxString values = eq == wxNOT_FOUND ? wxString() : TrimLeft(TrimRight(line.Mid(static_cast<size_t>(eq) + 1)));
  // Every value is checked before any is taken.
  bool parses = true;
  // The check uses up a copy, leaving values whole for the parsing pass below.
  wxString rest = values;
  for (PdsConfigElement *e : elements) {
    if (!e->CheckToken(rest)) {
      parses = false;
      break;
    }
  }
  if (parses && IsListSet() && !elements.IsEmpty()) {
    // A count beyond what the device numbers is refused like a bad value.
    wxString first = values;
    int32_t n;
    parses = pds::ParseInt(TakeToken(first), &n) && n <= kMaxChildCount;
  }
  if (!parses) {
    // The elements keep their earlier values, but the set is marked so that ToText does not write
    // them out.
    valid = false;
    return false;
  }
  for (PdsConfigElement *e : elements) e->ParseToken(values);
  used = true;
  valid = true;
  writeFailed = false;
  // The count may have changed with this line, and the child lines that follow need their objects
  // to exist.
  UpdateChildren();
  return true;
}
