#include "nupr/text/xml_values.h"

#include <libxml/tree.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

// ---- Element names ------------------------------------------------------

// What an element holds, by its lower-cased name.
enum class Kind { NONE, NULL_VALUE, BOOL, INTEGER, DECIMAL, FLOAT, TIME, DATE, TIMESTAMP,
                  TEXT, BLOB, LIST, TABLE, OTHER };

struct KindName {
  const char* fName;
  Kind fKind;
  CLU_Type fType;  // the type written under this name; CLU_NULL for aliases
};

// Readers accept every row; writers use the first row of each type.
constexpr KindName KIND_NAMES[] = {
    {"null", Kind::NULL_VALUE, CLU_NULL},   {"bool", Kind::BOOL, CLU_BOOL},
    {"integer", Kind::INTEGER, CLU_INTEGER}, {"decimal", Kind::DECIMAL, CLU_DECIMAL},
    {"float", Kind::FLOAT, CLU_FLOAT},      {"time", Kind::TIME, CLU_TIME},
    {"date", Kind::DATE, CLU_DATE},         {"timestamp", Kind::TIMESTAMP, CLU_TIMESTAMP},
    {"text", Kind::TEXT, CLU_TEXT},         {"string", Kind::TEXT, CLU_NULL},
    {"blob", Kind::BLOB, CLU_BLOB},         {"list", Kind::LIST, CLU_LIST},
    {"table", Kind::TABLE, CLU_TABLE},      {"dict", Kind::TABLE, CLU_NULL},
};

Kind KindOf(std::string_view name) {
  for (const KindName& row : KIND_NAMES) {
    const std::string_view known(row.fName);
    if (known.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; same && i < name.size(); ++i) {
      const char c = name[i];
      same = (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) == known[i];
    }
    if (same) return row.fKind;
  }
  return Kind::OTHER;
}

const char* ElementName(CLU_Type type) {
  for (const KindName& row : KIND_NAMES) {
    if (row.fType == type && (type != CLU_NULL || row.fKind == Kind::NULL_VALUE)) {
      return row.fName;
    }
  }
  return "null";  // can't happen: every value type has a row
}

// ---- Texts --------------------------------------------------------------

// True when `text` is UTF-8 whose every character XML 1.0 allows: tab,
// line feed, carriage return, U+0020..U+D7FF, U+E000..U+FFFD and beyond
// U+FFFF. Anything else the serialiser would drop or cut at.
bool IsXMLText(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++p;
      continue;
    }
    int length;
    uint32_t code;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (end - p < length) return false;
    for (int i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = code << 6 | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates, the two non-characters XML excludes, and
    // anything past U+10FFFF.
    static constexpr uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < SMALLEST[length] || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
        code == 0xFFFF || code > 0x10FFFF) {
      return false;
    }
    p += length;
  }
  return true;
}

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view BLANKS = " \t\r\n";
  const size_t first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return std::string_view();
  return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

// The whole of `text` as a number, in the C locale's notation, with an
// optional leading '+' as strtoll and strtod take (from_chars takes '-'
// only).
template <typename Number, typename... Format>
bool ParseWhole(std::string_view text, Number* value, Format... format) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  const auto [stop, status] = std::from_chars(text.data(), end, *value, format...);
  return status == std::errc() && stop == end && !text.empty();
}

// Floats also in strtod's hexadecimal form ("0x1.8p1").
bool ParseFloat(std::string_view text, double* value) {
  const bool negative = !text.empty() && text[0] == '-';
  std::string_view digits = text.substr(negative || (!text.empty() && text[0] == '+'));
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') &&
      digits[2] != '-' && digits[2] != '+') {
    if (!ParseWhole(digits.substr(2), value, std::chars_format::hex)) return false;
    if (negative) *value = -*value;
    return true;
  }
  return ParseWhole(text, value, std::chars_format::general);
}

template <typename Number>
std::string NumberText(Number value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The text of a scalar value.
std::string ScalarText(const CLU_Entry& value) {
  switch (value.GetType()) {
    case CLU_BOOL:
      return value.Bool() ? "true" : "false";
    case CLU_INTEGER:
      return NumberText(value.Integer());
    case CLU_DECIMAL:
      return value.Decimal().ToString(-1, false);
    case CLU_FLOAT:
      return NumberText(value.Float());
    case CLU_DATE:
      return value.Date().ToString(CL_DATE_ISO_FORMAT);
    case CLU_TIME:
      return value.Time().ToString();
    case CLU_TIMESTAMP:
      return value.TimeStamp().ToString(CL_TIMESTAMP_ISO_FORMAT);
    case CLU_BLOB:
      return value.Blob()->Encode(CL_BLOB_CODING_BASE_16);
    default:
      return std::string();
  }
}

// ---- Writing ------------------------------------------------------------

class Writer {
 public:
  Writer(CL_XML_Document* doc, std::string* error) : fDoc(doc), fError(error) {}

  // The element of `value` at nesting `depth` (the outermost is 1), or a
  // null node after a failure (nothing left behind).
  CL_XML_Node Entry(const CLU_Entry& value, int depth) {
    switch (value.GetType()) {
      case CLU_LIST:
        return List(*value.List(), depth);
      case CLU_TABLE:
        return Table(*value.Table(), depth);
      case CLU_TEXT: {
        const std::string text = value.String();
        if (!IsXMLText(text)) return Fail("text with characters XML cannot hold");
        return Element("text", text, depth);
      }
      default:
        return Element(ElementName(value.GetType()), ScalarText(value), depth);
    }
  }

  CL_XML_Node List(const CLU_List& list, int depth) {
    CL_XML_Node element = Element("list", std::string(), depth);
    for (const CLU_Entry& item : list) {
      if (!element) break;
      Attach(&element, Entry(item, depth + 1));
    }
    return element;
  }

  CL_XML_Node Table(const CLU_Table& table, int depth) {
    CL_XML_Node element = Element("table", std::string(), depth);
    for (auto it = table.begin(); element && it != table.end(); ++it) {
      // Keys are written up to a NUL byte, as C strings end there.
      const std::string key(it.key().c_str());
      if (!IsXMLText(key)) {
        element.Delete();
        return Fail("key with characters XML cannot hold");
      }
      CL_XML_Node child = Entry(it.value(), depth + 1);
      if (child) child.AddAttribute("name", key);
      Attach(&element, child);
    }
    return element;
  }

 private:
  CL_XML_Node Element(const char* name, const std::string& text, int depth) {
    if (depth > CL_XML_MAX_DEPTH) return Fail("values nested too deep for XML");
    CL_XML_Node element = fDoc->CreateNode(CL_XML_Node::ELEMENT, name);
    if (!element) return Fail("out of memory");
    if (!text.empty()) {
      CL_XML_Node content = fDoc->CreateNode(CL_XML_Node::TEXT, text);
      if (!content) {
        element.Delete();
        return Fail("out of memory");
      }
      element.AddChild(content);
    }
    return element;
  }

  // Appends `child` to *parent; a failed child frees the parent too.
  void Attach(CL_XML_Node* parent, CL_XML_Node child) {
    if (child) {
      parent->AddChild(child);
    } else {
      parent->Delete();
    }
  }

  CL_XML_Node Fail(const char* reason) {
    if (fError && fError->empty()) *fError = reason;
    return CL_XML_Node();
  }

  CL_XML_Document* fDoc;
  std::string* fError;
};

// ---- Reading ------------------------------------------------------------

// Whole documents are read here, so the common shapes are looked at in the
// tree itself rather than copied out; each helper gives what the matching
// CL_XML_Node call gives.

std::string_view NameOf(const CL_XML_Node& element) {
  const xmlChar* name = element.GetNode()->name;
  return name ? reinterpret_cast<const char*>(name) : "";
}

// The "name" attribute into *key; false when absent.
bool KeyOf(const CL_XML_Node& element, std::string* key) {
  for (const xmlAttr* attribute = element.GetNode()->properties; attribute;
       attribute = attribute->next) {
    const xmlNode* value = attribute->children;
    if (!attribute->ns && std::strcmp(reinterpret_cast<const char*>(attribute->name), "name") == 0 &&
        value && value->type == XML_TEXT_NODE && !value->next && value->content) {
      key->assign(reinterpret_cast<const char*>(value->content));
      return true;
    }
  }
  return element.GetAttribute("name", key);
}

// The element's text: its one text child in place, or the copy `storage`
// holds of everything else.
std::string_view ContentOf(const CL_XML_Node& element, std::string* storage) {
  const xmlNode* child = element.GetNode()->children;
  if (child && !child->next && child->type == XML_TEXT_NODE && child->content) {
    return reinterpret_cast<const char*>(child->content);
  }
  *storage = element.GetNodeContent();
  return *storage;
}

CL_XML_Node FirstElement(CL_XML_Node node) {
  while (node && node.GetType() != CL_XML_Node::ELEMENT) node = node.GetNext();
  return node;
}

bool ReadList(CLU_List* list, CL_XML_Node& node, int depth);
bool ReadTable(CLU_Table* table, CL_XML_Node& node, CLU_XML_Variant variant, int depth);

bool ReadEntry(CLU_Entry* value, CL_XML_Node& node, CLU_XML_Variant variant, int depth) {
  value->Unset();
  for (;;) {
    node = FirstElement(node);
    if (!node) return false;
    if (depth > CL_XML_MAX_DEPTH) return false;
    const Kind kind = KindOf(NameOf(node));
    if (kind == Kind::OTHER) {
      const CL_XML_Node first = node.GetChildren();
      if (!first) {
        // An empty element of no known type holds nothing: look further.
        node = node.GetNext();
        continue;
      }
      if (first.GetType() != CL_XML_Node::TEXT) {
        value->Set(CLU_Table());
        return ReadTable(value->Table(), node, variant, depth);
      }
    }
    if (kind == Kind::LIST) {
      value->Set(CLU_List());
      return ReadList(value->List(), node, depth);
    }
    if (kind == Kind::TABLE) {
      value->Set(CLU_Table());
      return ReadTable(value->Table(), node, variant, depth);
    }
    if (kind == Kind::NULL_VALUE) return true;

    std::string storage;
    const std::string_view content = Trimmed(ContentOf(node, &storage));
    switch (kind) {
      case Kind::BOOL:
        value->Set(CLU_Entry(content).Bool());
        return true;
      case Kind::INTEGER: {
        int64_t number = 0;
        if (!ParseWhole(content, &number, 10)) return false;
        value->Set(number);
        return true;
      }
      case Kind::DECIMAL: {
        bool invalid = false, overflow = false;
        value->Set(CL_Decimal::FromString(std::string(content), &invalid, &overflow));
        return !invalid && !overflow;
      }
      case Kind::FLOAT: {
        double number = 0;
        if (!ParseFloat(content, &number)) return false;
        value->Set(number);
        return true;
      }
      case Kind::TIME:
        value->Set(CL_Time(content));
        return true;
      case Kind::DATE:
        value->Set(CL_Date(content));
        return true;
      case Kind::TIMESTAMP:
        value->Set(CL_TimeStamp(content, CL_TIMESTAMP_ISO_FORMAT));
        return true;
      case Kind::BLOB: {
        CL_Blob blob;
        const bool decoded = blob.Decode(std::string(content), CL_BLOB_CODING_BASE_16);
        // What a failed decode left behind is not data.
        value->Set(decoded ? blob : CL_Blob());
        return decoded;
      }
      default:  // text, and any other element whose first child is text
        value->Set(content);
        return true;
    }
  }
}

bool ReadList(CLU_List* list, CL_XML_Node& node, int depth) {
  list->Clear();
  node = FirstElement(node);
  if (!node || depth > CL_XML_MAX_DEPTH) return false;
  for (CL_XML_Node child = node.GetChildren(); child; child = child.GetNext()) {
    CLU_Entry item;
    ReadEntry(&item, child, CLU_XML_STANDARD, depth + 1);
    list->Append(std::move(item));
    // Only nodes that are not elements were left: the null just added
    // stands for the element that was looked for.
    if (!child) return false;
  }
  return true;
}

bool ReadTable(CLU_Table* table, CL_XML_Node& node, CLU_XML_Variant variant, int depth) {
  table->Clear();
  node = FirstElement(node);
  if (!node || depth > CL_XML_MAX_DEPTH) return false;
  std::string key;
  for (CL_XML_Node child = node.GetChildren(); child; child = child.GetNext()) {
    CLU_Entry item;
    if (variant == CLU_XML_EXPLICIT) {
      if (child.GetType() != CL_XML_Node::ELEMENT || !KeyOf(child, &key)) continue;
      CL_XML_Node inner = child.GetChildren();
      ReadEntry(&item, inner, CLU_XML_EXPLICIT, depth + 2);
      if (!inner) return false;
    } else {
      ReadEntry(&item, child, CLU_XML_STANDARD, depth + 1);
      if (!child) return false;
      if (!KeyOf(child, &key)) key = NameOf(child);
    }
    table->Set(key, std::move(item));
  }
  return true;
}

}  // namespace

CL_XML_Node CLU_SaveXML(const CLU_Entry& value, CL_XML_Document* doc, std::string* error) {
  return Writer(doc, error).Entry(value, 1);
}

CL_XML_Node CLU_SaveXML(const CLU_List& value, CL_XML_Document* doc, std::string* error) {
  return Writer(doc, error).List(value, 1);
}

CL_XML_Node CLU_SaveXML(const CLU_Table& value, CL_XML_Document* doc, std::string* error) {
  return Writer(doc, error).Table(value, 1);
}

bool CLU_LoadXML(CLU_Entry* value, CL_XML_Node& node, CLU_XML_Variant variant) {
  return ReadEntry(value, node, variant, 1);
}

bool CLU_LoadXML(CLU_List* value, CL_XML_Node& node, CLU_XML_Variant) {
  return ReadList(value, node, 1);
}

bool CLU_LoadXML(CLU_Table* value, CL_XML_Node& node, CLU_XML_Variant variant) {
  return ReadTable(value, node, variant, 1);
}
