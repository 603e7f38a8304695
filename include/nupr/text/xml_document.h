// CL_XML_Document: an XML document (libxml2) that loads, saves, builds and
// transforms with XSLT (libxslt).
//
// The document owns its tree; copying takes a deep copy, moving hands the
// tree over. Nodes made by CreateNode belong to the caller until they are
// attached (see CL_XML_Node).
//
// Outside input is handled as hostile: no parse ever touches the network;
// external entities are never loaded, and the external DTD only when the
// options ask for it (CL_XML_LOAD_DTD or CL_XML_VALIDATE); entity expansion
// stays within the library's default limits (as does the nesting depth:
// CL_XML_MAX_DEPTH), and an element's attributes within
// CL_XML_MAX_ATTRIBUTES; a stylesheet may not read or write files, create
// folders or use the network.
//
// Errors: Load, Save and Transform return false on failure and keep the
// failure's message in the document (GetError()); the message describes the
// last failed operation on this document and is cleared by the next
// successful load. Nothing is printed.
//
// Threads: one document is used by one thread at a time. Different
// documents may be loaded, saved, transformed and destroyed on different
// threads at once: every option is per call, and the library's process-wide
// set-up is made once, on first use.
#pragma once

#include <cstdint>
#include <string>

#include "nupr/runtime/object.h"
#include "nupr/text/xml_node.h"
#include "nupr/values/blob.h"

typedef struct _xmlDoc xmlDoc;

// Option bits of CL_XML_Document::Load.
enum CL_XML_LoadOption : uint32_t {
  CL_XML_MERGE_CDATA = 1,          // CDATA sections become text nodes
  CL_XML_KEEP_BLANKS = 2,          // whitespace-only text nodes stay (else dropped)
  CL_XML_SUBSTITUTE_ENTITIES = 4,  // internal entities are replaced by their text
  CL_XML_LOAD_DTD = 8,             // the external DTD (a local file) is loaded
  CL_XML_VALIDATE = 16,            // the document must be valid against its DTD
};

// The deepest element nesting a document may have: the parser refuses
// deeper documents, and the readers and writers of the XML form of values
// keep to it.
constexpr int CL_XML_MAX_DEPTH = 256;

// The most attributes (namespace declarations included) one element of a
// document loaded from memory may have: the parser's work on an element
// grows with the square of its attributes, so Load refuses such a document
// before parsing it.
constexpr uint32_t CL_XML_MAX_ATTRIBUTES = 256;

class CL_XML_Document : public CL_Object {
 public:
  // An empty document (XML version 1.0, no root).
  CL_XML_Document();
  // Constructs and Load()s; check GetError() or GetRoot() for the outcome.
  CL_XML_Document(CL_Blob& document, uint32_t options);
  CL_XML_Document(const std::string& fileName, uint32_t options);
  CL_XML_Document(const CL_XML_Document& other);
  CL_XML_Document(CL_XML_Document&& other) noexcept;
  // Frees this tree and takes a deep copy of the other's (nothing happens on
  // self-assignment; an empty document when the copy cannot be made).
  CL_XML_Document& operator=(const CL_XML_Document& other);
  // Frees this tree and takes the other's; the other becomes empty.
  CL_XML_Document& operator=(CL_XML_Document&& other) noexcept;
  ~CL_XML_Document();

  // Replaces the tree with a new empty document.
  void InitObject();

  // Parses all bytes of `document` (its position is not used). `encoding`,
  // when given, overrides what the text declares (for text already decoded
  // to UTF-8, say). On failure returns false, keeps the previous tree and
  // records the parser's message; with CL_XML_VALIDATE a document that is
  // not valid is a failure too, and so is one with an element of more than
  // CL_XML_MAX_ATTRIBUTES attributes.
  bool Load(const CL_Blob& document, uint32_t options, const char* encoding = nullptr);
  // Parses the file `fileName` (relative references resolve against it).
  bool Load(const std::string& fileName, uint32_t options);

  // Serialises as indented UTF-8 into `document`: size set to the text,
  // position 0. False (blob unchanged) when the text could not be made.
  bool Save(CL_Blob& document) const;
  // Writes the indented text to `fileName`; true when the write succeeded.
  bool Save(const std::string& fileName) const;

  // The root element, a null node when there is none.
  CL_XML_Node GetRoot() const;
  // Makes `root` (a node of this document) the root element; a root already
  // there is unlinked and freed.
  void SetRoot(const CL_XML_Node& root);
  // A new, unattached node of this document: ELEMENT named `name`; TEXT
  // holding all bytes of `name`; COMMENT with that text; DECLARATION a
  // processing instruction named `name`; UNKNOWN a null node.
  CL_XML_Node CreateNode(CL_XML_Node::Type type, const std::string& name);

  // Applies the XSLT stylesheet `xslt` to this document. When it produces a
  // result, `output` is emptied and receives the result serialised as the
  // stylesheet's xsl:output asks, and true is returned. Otherwise false,
  // `output` untouched and the message recorded (GetError()).
  bool Transform(const CL_XML_Document& xslt, CL_Blob* output);

  // The message of the last failure, "" when none.
  const std::string& GetError() const { return fError; }

  xmlDoc* GetDoc() const { return fDoc; }

 private:
  // Adopts a freshly parsed tree (or keeps the old one and records the
  // failure); shared by both Load forms.
  bool Adopt(xmlDoc* parsed, bool valid, std::string error);

  xmlDoc* fDoc = nullptr;
  std::string fError;
};
