// The module functions over the machine and its network: name lookup, the
// network interfaces, the machine's identity and description.
#pragma once

#include "module.h"

namespace DSX {

// Adds the functions to `module`; < 0 with an exception set on failure.
int AddMachineFunctions(PyObject* module);

}  // namespace DSX
