// Fuzz target for the XML loader and the reader of the XML form of values.
//
// The first byte chooses the load options (low five bits) and how the root
// is read (the next bits); the rest is the document, handed over in a
// buffer of exactly its size so that any over-read is reported. The parser
// takes a document whole, so there are no fragments to feed here.
//
// Whatever a document reads as must write, and what is written must read
// back to the same text: the reader can only produce values the writer
// carries, at depths the writer accepts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "nupr/init.h"
#include "nupr/text/xml_document.h"
#include "nupr/text/xml_values.h"

namespace {

// The document text of `value` written as the root; "" when the writer
// refuses it (a text the parser let through that XML 1.0 cannot carry).
template <typename Value>
std::string Written(const Value& value) {
  CL_XML_Document doc;
  CL_XML_Node root = CLU_SaveXML(value, &doc);
  if (!root) return std::string();
  doc.SetRoot(root);
  CL_Blob text;
  if (!doc.Save(text)) __builtin_trap();
  return text.Raw();
}

// Reads `text` back as the same kind of value and checks that it writes to
// the same text again.
template <typename Value>
void CheckRoundTrip(const std::string& text) {
  if (text.empty()) return;
  CL_XML_Document doc;
  CL_Blob bytes(text);
  if (!doc.Load(bytes, 0)) __builtin_trap();
  CL_XML_Node root = doc.GetRoot();
  Value back;
  if (!CLU_LoadXML(&back, root)) __builtin_trap();
  if (Written(back) != text) __builtin_trap();
}

template <typename Value>
void ReadAndCheck(CL_XML_Node root, CLU_XML_Variant variant) {
  Value value;
  if (!CLU_LoadXML(&value, root, variant)) return;
  CheckRoundTrip<Value>(Written(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int started = CL_Init();
  (void)started;
  if (size == 0) return 0;
  const uint32_t options = data[0] & 0x1F;
  const int mode = (data[0] >> 5) % 4;
  CL_Blob bytes(data + 1, uint32_t(size - 1));
  CL_XML_Document doc;
  if (!doc.Load(bytes, options)) {
    if (doc.GetError().empty()) __builtin_trap();
    return 0;
  }
  const CL_XML_Node root = doc.GetRoot();
  switch (mode) {
    case 0:
      ReadAndCheck<CLU_Table>(root, CLU_XML_STANDARD);
      break;
    case 1:
      ReadAndCheck<CLU_Table>(root, CLU_XML_EXPLICIT);
      break;
    case 2:
      ReadAndCheck<CLU_List>(root, CLU_XML_STANDARD);
      break;
    default: {
      CLU_Table table;
      CL_XML_Node node = root;
      CLU_LoadXML(&table, node);  // failed reads keep what they read
      const std::string text = Written(table);
      CL_XML_Document again;
      CL_Blob written(text);
      if (!text.empty() && !again.Load(written, 0)) __builtin_trap();
      break;
    }
  }
  return 0;
}
