// CL_XML_Node: a light handle on one node of an XML tree (libxml2).
//
// The handle does not own its node: a node belongs to its document once it
// is attached there, or to whoever created it (CL_XML_Document::CreateNode)
// until then; such a detached node must end up attached, or be freed with
// Delete(). Copying a handle copies the pointer. A null handle is valid and
// answers every query with its empty result (null nodes, "", false).
//
// Threads: a node is used by the thread that uses its document.
#pragma once

#include <cstdint>
#include <string>

#include "nupr/runtime/object.h"

// libxml2's own node type; only the xml sources see its fields.
typedef struct _xmlNode xmlNode;

class CL_XML_Node : public CL_Object {
 public:
  // The node kinds scripts and readers tell apart. Attributes, CDATA
  // sections, entity references and the rest are UNKNOWN.
  enum Type { ELEMENT = 0, TEXT = 1, COMMENT = 2, DECLARATION = 3, UNKNOWN = 4 };

  CL_XML_Node() = default;
  explicit CL_XML_Node(xmlNode* node) : fNode(node) {}

  explicit operator bool() const { return fNode != nullptr; }
  xmlNode* GetNode() const { return fNode; }
  friend bool operator==(const CL_XML_Node& a, const CL_XML_Node& b) { return a.fNode == b.fNode; }

  // ELEMENT, TEXT, COMMENT, DECLARATION (a processing instruction) or
  // UNKNOWN (also for a null node).
  Type GetType() const;
  // The element's name; "" for any other node.
  std::string GetName() const;
  // The text of the node and its descendants, concatenated; "" when none.
  std::string GetNodeContent() const;
  // Replaces the content with all bytes of `content` (as text, not markup).
  void SetNodeContent(const std::string& content);

  // First child, next sibling and parent; null at the ends.
  CL_XML_Node GetChildren() const;
  CL_XML_Node GetNext() const;
  CL_XML_Node GetParent() const;

  // Appends `child` as the last child and returns it. Adjacent text nodes
  // may be merged by the library: use the returned handle afterwards.
  CL_XML_Node AddChild(const CL_XML_Node& child);
  // Unlinks the node from its parent (when it has one) and returns it; the
  // caller then owns it.
  CL_XML_Node Detach();
  // Unlinks the node and frees it with its subtree; this handle becomes
  // null, other handles on the subtree dangle. A null handle does nothing.
  void Delete();

  // Attributes (without namespace). AddAttribute adds one even when the
  // name is present; values are text, not markup.
  void AddAttribute(const std::string& name, const std::string& value);
  bool HasAttribute(const std::string& name) const;
  // False when absent; otherwise stores the value in *value.
  bool GetAttribute(const std::string& name, std::string* value) const;
  void DeleteAttribute(const std::string& name);

  // The line of the source document the node came from; 0 when unknown.
  int32_t GetLineNumber() const;

 private:
  xmlNode* fNode = nullptr;
};
