// Script values to runtime values and back.
//
// Every function here runs with the interpreter lock held.
#pragma once

#include "module.h"

#include <string>

namespace DSX {

// "O&" converter for text arguments: bytes up to the first zero byte, or the
// UTF-8 encoding of a str. Anything else raises ValueError "Expected 'str' or
// 'unicode' object". Returns 1 on success, 0 with the error set.
int ConvertString(PyObject* object, void* out);

// The UTF-8 encoding of `text` (a str) into `out`; false with the
// interpreter's error set when the text cannot be encoded (lone surrogates).
bool UnicodeToUTF8(PyObject* text, std::string* out);

}  // namespace DSX
