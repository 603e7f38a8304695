// The XML form of values: tables, lists and entries written as XML elements
// and read back. Free functions beside the value classes, because the value
// model sits below the XML classes.
//
// Writing makes one element per value, named after its type, with the
// value's text as its only child (none when the text is empty):
//   null       <null/>
//   bool       <bool>true</bool> or false
//   integer    <integer>-12</integer>
//   decimal    <decimal>1.50</decimal>: every significant digit
//   float      <float>0.1</float>: the shortest text that reads back to the
//              same double ("inf", "-inf", "nan" for those)
//   date       <date>2024-02-29</date>, "NULL" when invalid
//   time       <time>13:45:00.250</time> (no ".mmm" when 0), "NULL" when invalid
//   timestamp  <timestamp>2024-02-29 13:45:00.250</timestamp>
//   text       <text>any text</text>
//   blob       <blob>00FF</blob>: base 16, upper case
//   list       <list> with one child element per element, in order
//   table      <table> with one child element per key, in iteration order,
//              each carrying the attribute name="key" (up to a NUL byte)
// Number and date texts do not depend on the locale.
//
// Reading is lenient: element names in any case, "string" for "text",
// "dict" for "table"; texts lose their surrounding white space; any other
// element holding text is a text, one holding elements is a table, an empty
// one is skipped. A child whose value does not read (an integer "12x") is
// still stored: null for an integer or float, decimal 0 for a decimal, an
// empty blob for a blob, and a list or table with what could be read. A
// container whose children end before an element was found fails.
//
// Nothing here keeps state; callers own the document and the values.
#pragma once

#include <string>

#include "nupr/text/xml_document.h"
#include "nupr/text/xml_node.h"
#include "nupr/values/entry.h"
#include "nupr/values/list.h"
#include "nupr/values/table.h"

// How tables are read (writing is the same for both).
enum CLU_XML_Variant {
  // A table's children are its values, keyed by their "name" attribute, or
  // by their element name when they have none.
  CLU_XML_STANDARD = 0,
  // Only children with a "name" attribute count; each wraps its value:
  // <x name="a"><integer>1</integer></x>.
  CLU_XML_EXPLICIT = 1,
};

// Builds the element of `value` in `doc`, unattached (the caller attaches
// it, as the root say). Fails, with a null node and the reason in *error
// (when not null), for a text or key that XML cannot carry (invalid UTF-8,
// a NUL inside a text, a control character other than tab, line feed and
// carriage return) and for nesting deeper than CL_XML_MAX_DEPTH elements.
CL_XML_Node CLU_SaveXML(const CLU_Entry& value, CL_XML_Document* doc,
                        std::string* error = nullptr);
CL_XML_Node CLU_SaveXML(const CLU_List& value, CL_XML_Document* doc,
                        std::string* error = nullptr);
CL_XML_Node CLU_SaveXML(const CLU_Table& value, CL_XML_Document* doc,
                        std::string* error = nullptr);

// Reads the value from the first element among `node` and its following
// siblings, replacing the value's content; `node` is left on the element
// read (a null node when none was found). Returns false when no element was
// found, when the element's text is not of its type, when a container's
// children end with nodes that are not elements, and for elements nested
// deeper than CL_XML_MAX_DEPTH; the value then holds what was read.
bool CLU_LoadXML(CLU_Entry* value, CL_XML_Node& node,
                 CLU_XML_Variant variant = CLU_XML_STANDARD);
bool CLU_LoadXML(CLU_List* value, CL_XML_Node& node,
                 CLU_XML_Variant variant = CLU_XML_STANDARD);
bool CLU_LoadXML(CLU_Table* value, CL_XML_Node& node,
                 CLU_XML_Variant variant = CLU_XML_STANDARD);
