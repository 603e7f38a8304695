// The module functions over texts and bytes: the hashed form of a password,
// the buffer checksum and the regular-expression find-all.
#pragma once

#include "module.h"

namespace DSX {

// Adds the functions to `module`; < 0 with an exception set on failure.
int AddTextFunctions(PyObject* module);

}  // namespace DSX
