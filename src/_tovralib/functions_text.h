// The module functions over the runtime's text, network and machine
// services: name lookup, the network interfaces, the machine's identity and
// description, the hashed form of a password, the buffer checksum and the
// regular-expression find-all.
#pragma once

#include "module.h"

namespace DSX {

// Adds the functions to `module`; < 0 with an exception set on failure.
int AddTextFunctions(PyObject* module);

}  // namespace DSX
