/*
 * Wraps one libxml2 node pointer, `fNode`, in a handle that may be null. Every call on a null
 * handle does nothing and gives back an empty string, false, zero or a null handle. Navigation and
 * `AddChild` return new handles onto the same tree rather than copies of nodes. `Detach` and
 * `Delete` are the two ways a node leaves its tree.
 */
#include "nupr/text/xml_node.h"

#include <libxml/tree.h>

namespace {

// The pointer borrows `text`'s buffer, so it is valid only while that string lives unchanged.
const xmlChar* XmlText(const std::string& text) {
  return reinterpret_cast<const xmlChar*>(text.c_str());
}

// Takes a string the library allocated: its text, then frees it.
std::string TakeText(xmlChar* text) {
  if (!text) return std::string();
  std::string result(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return result;
}

}  // namespace

// Processing instructions report as DECLARATION; CDATA, attributes, documents and every other kind
// report UNKNOWN.
CL_XML_Node::Type CL_XML_Node::GetType() const {
  if (!fNode) return UNKNOWN;
  switch (fNode->type) {
    case XML_ELEMENT_NODE:
      return ELEMENT;
    case XML_TEXT_NODE:
      return TEXT;
    case XML_COMMENT_NODE:
      return COMMENT;
    case XML_PI_NODE:
      return DECLARATION;
    default:
      return UNKNOWN;
  }
}

std::string CL_XML_Node::GetName() const {
  if (!fNode || fNode->type != XML_ELEMENT_NODE || !fNode->name) return std::string();
  return reinterpret_cast<const char*>(fNode->name);
}

std::string CL_XML_Node::GetNodeContent() const {
  return fNode ? TakeText(xmlNodeGetContent(fNode)) : std::string();
}

void CL_XML_Node::SetNodeContent(const std::string& content) {
  if (!fNode) return;
  // xmlNodeSetContentLen reads markup (entity references) into elements;
  // the content is text, so it is escaped first where that would happen.
  if (fNode->type == XML_ELEMENT_NODE) {
    // Clearing first drops all existing children, so the new text node is the only child, and text
    // such as "&amp;" stays literal.
    xmlNodeSetContent(fNode, nullptr);
    xmlNodePtr text = xmlNewDocTextLen(fNode->doc, XmlText(content), int(content.size()));
    if (text) xmlAddChild(fNode, text);
    return;
  }
  xmlNodeSetContentLen(fNode, XmlText(content), int(content.size()));
}

CL_XML_Node CL_XML_Node::GetChildren() const {
  // Only these kinds keep their children in `children` (an attribute's are
  // its value, an entity reference's belong to the entity).
  if (!fNode || (fNode->type != XML_ELEMENT_NODE && fNode->type != XML_DOCUMENT_NODE)) {
    return CL_XML_Node();
  }
  return CL_XML_Node(fNode->children);
}

CL_XML_Node CL_XML_Node::GetNext() const { return CL_XML_Node(fNode ? fNode->next : nullptr); }

CL_XML_Node CL_XML_Node::GetParent() const {
  return CL_XML_Node(fNode ? fNode->parent : nullptr);
}

CL_XML_Node CL_XML_Node::AddChild(const CL_XML_Node& child) {
  if (!fNode || !child.fNode) return CL_XML_Node();
  // Use the returned handle, not `child`: libxml2 can merge a text child into an adjacent text
  // node and free it.
  return CL_XML_Node(xmlAddChild(fNode, child.fNode));
}

CL_XML_Node CL_XML_Node::Detach() {
  // The returned handle still refers to the unlinked node, which must then be re-attached or
  // deleted.
  if (fNode && fNode->parent) xmlUnlinkNode(fNode);
  return *this;
}

void CL_XML_Node::Delete() {
  if (!fNode) return;
  // Unlinking first keeps the parent's list from pointing at freed memory; other handles to this
  // node still do.
  xmlUnlinkNode(fNode);
  xmlFreeNode(fNode);
  fNode = nullptr;
}

void CL_XML_Node::AddAttribute(const std::string& name, const std::string& value) {
  if (fNode && fNode->type == XML_ELEMENT_NODE) xmlNewProp(fNode, XmlText(name), XmlText(value));
}

bool CL_XML_Node::HasAttribute(const std::string& name) const {
  return fNode && fNode->type == XML_ELEMENT_NODE && xmlHasProp(fNode, XmlText(name));
}

bool CL_XML_Node::GetAttribute(const std::string& name, std::string* value) const {
  if (!fNode || fNode->type != XML_ELEMENT_NODE) return false;
  xmlChar* found = xmlGetProp(fNode, XmlText(name));
  // On any false return, *value is left as it was.
  if (!found) return false;
  *value = TakeText(found);
  return true;
}

void CL_XML_Node::DeleteAttribute(const std::string& name) {
  if (fNode && fNode->type == XML_ELEMENT_NODE) xmlUnsetProp(fNode, XmlText(name));
}

int32_t CL_XML_Node::GetLineNumber() const {
  if (!fNode) return 0;
  const long line = xmlGetLineNo(fNode);
  // The library gives a negative line when unknown, so 0 here means no line is known.
  return line > 0 ? int32_t(line) : 0;
}
