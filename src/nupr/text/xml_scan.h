// A scan of a document's markup before the XML parser sees it, private to
// the XML classes.
//
// The parser compares each attribute of an element with every earlier one
// of that element, so its work grows with the square of the attributes one
// element has: a few hundred kilobytes of attributes on one element keep it
// busy for seconds. The scan finds, in time linear in the bytes, whether any
// element carries more attributes (namespace declarations included) than a
// limit, so that such a document is refused before it is parsed.
//
// The scan reads the markup the way the parser does at this level: start
// tags with their quoted values, end tags, comments, CDATA sections,
// processing instructions and declarations (a DOCTYPE with its internal
// subset), in UTF-8 or any ASCII-compatible encoding, and in UTF-16 and
// UTF-32 of either byte order (told by a byte-order mark or by how the
// document begins). It does not check well-formedness: that is the
// parser's job, and a malformed document the scan misreads fails there.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether no element of the `size` bytes at `bytes` has more than `limit`
// attributes, in time linear in `size`; never reads past `size` bytes.
bool CL_XMLAttributesWithin(const uint8_t* bytes, size_t size, uint32_t limit);
