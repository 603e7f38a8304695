// The module functions of the XML form of values and of XSLT: load_xml,
// save_xml and _apply_stylesheet. Parsing, building, saving and
// transforming run with the interpreter lock released, on objects private
// to the call, so several script threads may use them at once.
#pragma once

#include "module.h"

namespace DSX {

// Adds the functions to `module`; < 0 with an exception set on failure.
int AddXMLFunctions(PyObject* module);

}  // namespace DSX
