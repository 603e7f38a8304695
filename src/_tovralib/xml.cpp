#include "xml.h"

#include <string>

#include "docs.h"
#include "nupr/text/xml_document.h"
#include "nupr/text/xml_values.h"
#include "convert.h"

namespace DSX {
namespace {

constexpr char MALFORMED_TABLE[] = "malformed XML dictionary definition";

// A text argument: its bytes, and the encoding they are known to be in. A
// str arrives as UTF-8 whatever its XML declaration says (the declaration
// of a decoded text describes the file it came from); bytes are parsed as
// they declare themselves.
struct XMLText {
  CL_Blob fBytes;
  const char* fEncoding = nullptr;
};

// "O&" converter: bytes up to the first zero byte, or a str (see
// ConvertString for the errors).
int ConvertXMLText(PyObject* object, void* out) {
  XMLText* text = static_cast<XMLText*>(out);
  std::string bytes;
  if (!ConvertString(object, &bytes)) return 0;
  if (bytes.size() > CL_Blob::MAX_SIZE) {
    PyErr_SetString(PyExc_ValueError, "XML text too large");
    return 0;
  }
  text->fBytes.Set(bytes.data(), uint32_t(bytes.size()));
  if (PyUnicode_Check(object)) text->fEncoding = "UTF-8";
  return 1;
}

PyObject* DecodeUTF8(const CL_Blob& text) {
  const char* bytes = text.GetSize() ? reinterpret_cast<const char*>(text.GetData()) : "";
  return PyUnicode_DecodeUTF8(bytes, Py_ssize_t(text.GetSize()), nullptr);
}

PyObject* load_xml(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"xml", nullptr};
  XMLText xml;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&:load_xml", const_cast<char**>(keywords),
                                   ConvertXMLText, &xml)) {
    return nullptr;
  }
  CLU_Table table;
  std::string error;
  enum { LOADED, NOT_XML, NOT_A_TABLE } outcome = WithoutGIL([&] {
    // The tree goes here too, before the conversion needs the lock again.
    CL_XML_Document doc;
    if (!doc.Load(xml.fBytes, 0, xml.fEncoding)) {
      error = doc.GetError();
      return NOT_XML;
    }
    CL_XML_Node root = doc.GetRoot();
    return root && CLU_LoadXML(&table, root, CLU_XML_STANDARD) ? LOADED : NOT_A_TABLE;
  });
  if (outcome == NOT_XML) {
    PyErr_SetString(PyExc_ValueError, error.c_str());
    return nullptr;
  }
  if (outcome == NOT_A_TABLE) {
    PyErr_SetString(PyExc_ValueError, MALFORMED_TABLE);
    return nullptr;
  }
  return Table_FromCLU(&table);
}

PyObject* save_xml(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"dict", nullptr};
  PyObject* dict = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!:save_xml", const_cast<char**>(keywords),
                                   &PyDict_Type, &dict)) {
    return nullptr;
  }
  CLU_Table table;
  if (!Table_FromPy(dict, &table)) return nullptr;
  CL_Blob text;
  std::string error;
  const bool saved = WithoutGIL([&] {
    CL_XML_Document doc;
    CL_XML_Node root = CLU_SaveXML(table, &doc, &error);
    if (!root) return false;
    doc.SetRoot(root);
    if (doc.Save(text)) return true;
    error = "the XML text could not be made";
    return false;
  });
  if (!saved) {
    PyErr_SetString(PyExc_ValueError, error.c_str());
    return nullptr;
  }
  return DecodeUTF8(text);
}

PyObject* apply_stylesheet(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"xml", "xslt", nullptr};
  XMLText xml, xslt;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&O&:_apply_stylesheet",
                                   const_cast<char**>(keywords), ConvertXMLText, &xml,
                                   ConvertXMLText, &xslt)) {
    return nullptr;
  }
  CL_Blob output;
  std::string message;
  const bool transformed = WithoutGIL([&] {
    CL_XML_Document doc, style;
    // The stylesheet's internal entities are substituted; the document
    // classes never load external ones.
    const bool loaded = doc.Load(xml.fBytes, 0, xml.fEncoding) &&
                        style.Load(xslt.fBytes, CL_XML_SUBSTITUTE_ENTITIES, xslt.fEncoding);
    if (loaded && doc.GetRoot() && style.GetRoot() && doc.Transform(style, &output) &&
        output.GetSize() > 0) {
      return true;
    }
    message = !doc.GetError().empty() ? doc.GetError() : style.GetError();
    return false;
  });
  if (transformed) return DecodeUTF8(output);
  if (message.empty()) message = "transformation error";
  PyErr_Format(PyExc_ValueError, "Error applying stylesheet: %s", message.c_str());
  return nullptr;
}

PyMethodDef sXMLFunctions[] = {
    {"load_xml", Method<load_xml>(), KEYWORDS, doc_load_xml},
    {"save_xml", Method<save_xml>(), KEYWORDS, doc_save_xml},
    {"_apply_stylesheet", Method<apply_stylesheet>(), KEYWORDS, doc_apply_stylesheet},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int AddXMLFunctions(PyObject* module) { return PyModule_AddFunctions(module, sXMLFunctions); }

}  // namespace DSX
