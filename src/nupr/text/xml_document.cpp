/*
 * Holds a libxml2 document tree and loads, saves, builds and XSLT-transforms it, keeping the last
 * failure's message in fError. Loads, saves, copies and transforms run inside a CL_XMLScope, whose
 * permissions are set per load and whose collected error text becomes fError. Both loads hand
 * their result to Adopt, which replaces the held tree only when parsing and any requested
 * validation succeeded, so a failed load keeps the previous document. Saving to a blob and
 * transforming write through AppendChunk into a temporary blob, which replaces the caller's only
 * on success.
 */
#include "nupr/text/xml_document.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include <string>
#include <utility>

#include "xml_library.h"
#include "xml_scan.h"

namespace {

// The parser flags of the option bits. The network is never used, and
// XML_PARSE_HUGE is never set, so the library's limits on entity expansion
// and nesting depth always hold.
int ParserFlags(uint32_t options) {
  int flags = XML_PARSE_NONET;
  if (options & CL_XML_MERGE_CDATA) flags |= XML_PARSE_NOCDATA;
  // Unlike the other bits, this one is inverted: blank text nodes are dropped unless the caller
  // asks to keep them.
  if (!(options & CL_XML_KEEP_BLANKS)) flags |= XML_PARSE_NOBLANKS;
  if (options & CL_XML_SUBSTITUTE_ENTITIES) flags |= XML_PARSE_NOENT;
  if (options & CL_XML_LOAD_DTD) flags |= XML_PARSE_DTDLOAD;
  if (options & CL_XML_VALIDATE) flags |= XML_PARSE_DTDVALID;
  return flags;
}

// Validation needs the DTD as well, so either bit lets the scope open an external DTD.
bool WantsDTD(uint32_t options) { return options & (CL_XML_LOAD_DTD | CL_XML_VALIDATE); }

// Output sink for the library's serialisers: appends to a blob, and
// reports a blob that cannot grow as a write error.
int AppendChunk(void* context, const char* buffer, int length) {
  if (length <= 0) return 0;
  CL_Blob* blob = static_cast<CL_Blob*>(context);
  return blob->Write(buffer, uint32_t(length)) == uint32_t(length) ? length : -1;
}

// Releases a parser context on every path.
struct ParserContext {
  xmlParserCtxtPtr fContext = xmlNewParserCtxt();
  ~ParserContext() {
    if (fContext) xmlFreeParserCtxt(fContext);
  }
};

}  // namespace

CL_XML_Document::CL_XML_Document() { InitObject(); }

CL_XML_Document::CL_XML_Document(CL_Blob& document, uint32_t options) {
  InitObject();
  Load(document, options);
}

CL_XML_Document::CL_XML_Document(const std::string& fileName, uint32_t options) {
  InitObject();
  Load(fileName, options);
}

// Goes through the copy assignment, so the other tree is deep-copied rather than shared.
CL_XML_Document::CL_XML_Document(const CL_XML_Document& other) : CL_Object() {
  *this = other;
}

// The moved-from document holds no tree; the destructor, Save and GetRoot all check fDoc for null.
CL_XML_Document::CL_XML_Document(CL_XML_Document&& other) noexcept
    : fDoc(std::exchange(other.fDoc, nullptr)), fError(std::move(other.fError)) {}

CL_XML_Document& CL_XML_Document::operator=(const CL_XML_Document& other) {
  // Without this, freeing fDoc first would free other.fDoc before it is copied.
  if (this == &other) return *this;
  CL_XMLScope scope;
  if (fDoc) xmlFreeDoc(fDoc);
  // A failed copy leaves fDoc null.
  fDoc = other.fDoc ? xmlCopyDoc(other.fDoc, 1) : nullptr;
  fError = other.fError;
  return *this;
}

CL_XML_Document& CL_XML_Document::operator=(CL_XML_Document&& other) noexcept {
  if (this == &other) return *this;
  if (fDoc) xmlFreeDoc(fDoc);
  fDoc = std::exchange(other.fDoc, nullptr);
  fError = std::move(other.fError);
  other.fError.clear();
  return *this;
}

CL_XML_Document::~CL_XML_Document() {
  if (fDoc) xmlFreeDoc(fDoc);
}

// Used by the constructors and SetRoot: frees any held tree and starts an empty one, with fDoc
// left null if the library cannot allocate it.
void CL_XML_Document::InitObject() {
  CL_XMLStartup();
  if (fDoc) xmlFreeDoc(fDoc);
  fDoc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  // Element and attribute names of nodes built here are then shared
  // rather than copied for each node; the document frees the dictionary.
  if (fDoc) fDoc->dict = xmlDictCreate();
  fError.clear();
}

bool CL_XML_Document::Load(const CL_Blob& document, uint32_t options, const char* encoding) {
  CL_XMLScope::Permissions permissions;
  permissions.fExternalDTD = WantsDTD(options);
  CL_XMLScope scope(permissions);
  ParserContext parser;
  if (!parser.fContext) return Adopt(nullptr, false, "out of memory");
  const uint32_t size = document.GetSize();
  // An empty blob still gives the checker and parser a valid, non-null pointer.
  const char* bytes = size ? reinterpret_cast<const char*>(document.GetDataForRead()) : "";
  // Counted before libxml parses, so an over-wide element is refused with a message naming the
  // limit.
  if (!CL_XMLAttributesWithin(reinterpret_cast<const uint8_t*>(bytes), size,
                              CL_XML_MAX_ATTRIBUTES)) {
    return Adopt(nullptr, false,
                 "an element has more than " + std::to_string(CL_XML_MAX_ATTRIBUTES) +
                     " attributes");
  }
  xmlDocPtr parsed = xmlCtxtReadMemory(parser.fContext, bytes, int(size), "<memory>", encoding,
                                       ParserFlags(options));
  // The context's validity flag counts only when validation was requested; otherwise any parsed
  // tree is accepted.
  const bool valid = !(options & CL_XML_VALIDATE) || parser.fContext->valid;
  return Adopt(parsed, valid, scope.GetError());
}

bool CL_XML_Document::Load(const std::string& fileName, uint32_t options) {
  CL_XMLScope::Permissions permissions;
  permissions.fMainFile = true;
  permissions.fExternalDTD = WantsDTD(options);
  CL_XMLScope scope(permissions);
  ParserContext parser;
  if (!parser.fContext) return Adopt(nullptr, false, "out of memory");
  xmlDocPtr parsed =
      xmlCtxtReadFile(parser.fContext, fileName.c_str(), nullptr, ParserFlags(options));
  const bool valid = !(options & CL_XML_VALIDATE) || parser.fContext->valid;
  return Adopt(parsed, valid, scope.GetError());
}

// On failure the partial tree is freed, the held document stays and the error falls back to a
// generic message; on success the new tree replaces the old.
bool CL_XML_Document::Adopt(xmlDoc* parsed, bool valid, std::string error) {
  if (!parsed || !valid) {
    if (parsed) xmlFreeDoc(parsed);
    fError = error.empty() ? std::string("the document could not be parsed") : std::move(error);
    return false;
  }
  if (fDoc) xmlFreeDoc(fDoc);
  fDoc = parsed;
  fError.clear();
  return true;
}

bool CL_XML_Document::Save(CL_Blob& document) const {
  if (!fDoc) return false;
  CL_XMLScope scope;
  CL_Blob text;
  xmlSaveCtxtPtr save = xmlSaveToIO(AppendChunk, nullptr, &text, "UTF-8", XML_SAVE_FORMAT);
  if (!save) return false;
  const bool written = xmlSaveDoc(save, fDoc) >= 0;
  // Close runs even after a failed write so the save context is freed; both steps must succeed.
  const bool closed = xmlSaveClose(save) >= 0;
  if (!written || !closed) return false;
  // On every failure above, `document` is left untouched.
  text.Rewind();
  document = std::move(text);
  return true;
}

bool CL_XML_Document::Save(const std::string& fileName) const {
  if (!fDoc) return false;
  CL_XMLScope scope;
  return xmlSaveFormatFile(fileName.c_str(), fDoc, 1) >= 0;
}

CL_XML_Node CL_XML_Document::GetRoot() const {
  return CL_XML_Node(fDoc ? xmlDocGetRootElement(fDoc) : nullptr);
}

void CL_XML_Document::SetRoot(const CL_XML_Node& root) {
  if (!root) return;
  // A document with no tree gets a fresh one first; if that fails too, nothing changes.
  if (!fDoc) InitObject();
  if (!fDoc) return;
  xmlNodePtr old = xmlDocSetRootElement(fDoc, root.GetNode());
  // libxml unlinks the replaced root and hands it back; it is freed here unless it is the same
  // node.
  if (old && old != root.GetNode()) xmlFreeNode(old);
}

// The new node belongs to fDoc but is linked nowhere; DECLARATION makes a processing instruction
// named `name` with no content, and an unknown type gives an empty node.
CL_XML_Node CL_XML_Document::CreateNode(CL_XML_Node::Type type, const std::string& name) {
  const xmlChar* text = reinterpret_cast<const xmlChar*>(name.c_str());
  switch (type) {
    case CL_XML_Node::ELEMENT:
      return CL_XML_Node(xmlNewDocNode(fDoc, nullptr, text, nullptr));
    case CL_XML_Node::TEXT:
      return CL_XML_Node(xmlNewDocTextLen(fDoc, text, int(name.size())));
    case CL_XML_Node::COMMENT:
      return CL_XML_Node(xmlNewDocComment(fDoc, text));
    case CL_XML_Node::DECLARATION:
      return CL_XML_Node(xmlNewDocPI(fDoc, text, nullptr));
    default:
      return CL_XML_Node();
  }
}

bool CL_XML_Document::Transform(const CL_XML_Document& xslt, CL_Blob* output) {
  CL_XMLScope scope;
  // Prefers the scope's collected message and always returns false.
  auto fail = [&](const char* fallback) {
    fError = scope.GetError();
    if (fError.empty()) fError = fallback;
    return false;
  };
  if (!fDoc || !xslt.fDoc || !output) return fail("no document to transform");

  // The compiled stylesheet owns the document it was made from: it gets a
  // copy, so `xslt` stays as it is.
  xmlDocPtr copy = xmlCopyDoc(xslt.fDoc, 1);
  if (!copy) return fail("out of memory");
  xsltStylesheetPtr style = xsltParseStylesheetDoc(copy);
  if (!style) {
    // When parsing fails, the copy is still freed here.
    xmlFreeDoc(copy);
    return fail("transformation error");
  }
  // libxslt compiles past some mistakes (an unknown instruction, say) and
  // would run the rest as if they were not there.
  if (style->errors > 0) {
    xsltFreeStylesheet(style);
    return fail("transformation error");
  }

  xmlDocPtr result = nullptr;
  // Starts as true, so a transform context that cannot be made counts as failure.
  bool stopped = true;
  if (xsltTransformContextPtr context = xsltNewTransformContext(style, fDoc)) {
    xsltSetCtxtSecurityPrefs(CL_XMLSecurityPrefs(), context);
    xsltSetTransformErrorFunc(context, nullptr, CL_XMLScope::OnReport);
    result = xsltApplyStylesheetUser(style, fDoc, nullptr, nullptr, nullptr, context);
    // A result may come back even after an error or a stop; such a result is discarded below.
    stopped = context->state == XSLT_STATE_ERROR || context->state == XSLT_STATE_STOPPED;
    xsltFreeTransformContext(context);
  }

  bool produced = false;
  if (result && !stopped) {
    CL_Blob text;
    // No encoder: the text stays UTF-8 whatever the stylesheet declares,
    // and characters the declared encoding lacks are written as references.
    xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(AppendChunk, nullptr, &text, nullptr);
    if (buffer) {
      const bool saved = xsltSaveResultTo(buffer, result, style) >= 0;
      produced = xmlOutputBufferClose(buffer) >= 0 && saved;
    }
    if (produced) {
      text.Rewind();
      *output = std::move(text);
    }
  }
  if (result) xmlFreeDoc(result);
  xsltFreeStylesheet(style);
  if (!produced) return fail("transformation error");
  fError.clear();
  return true;
}
