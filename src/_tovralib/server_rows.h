// The local server's native helpers: _flatten_rows (the binary form of a
// query's result rows) and _sqlite_decimal (a DECIMAL column's value), private
// module functions for the package's server (server_rows.cpp says what each
// writes and reads).
#pragma once

#include "module.h"

namespace DSX {

// Adds _flatten_rows and _sqlite_decimal to `module`; < 0 with an exception
// set on failure.
int AddServerRowFunctions(PyObject* module);

}  // namespace DSX
