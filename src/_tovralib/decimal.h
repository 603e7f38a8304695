// The script type Decimal (_tovralib.Decimal) as the rest of the binding
// sees it: the object layout, creation from a CL_Decimal, the type test and
// the converter that turns any accepted script value into a CL_Decimal.
//
// A Decimal owns one CL_Decimal, set when the object is made and never
// changed after (a second __init__ call does nothing), so objects may be
// hashed and shared between script threads. Everything here needs
// the interpreter lock and the module's Decimal type to be set up
// (SetupDecimalType, at import).
#pragma once

#include "module.h"
#include "nupr/values/decimal.h"

namespace DSX {

struct DecimalObject {
  PyObject_HEAD
  CL_Decimal fValue;
  Py_hash_t fHash;  // the value's hash once computed, -1 before

  // A new Decimal holding 0, made without parsing any argument; nullptr
  // with an exception set.
  static DecimalObject* Allocate();
};

// The Decimal type, or nullptr before the module set it up.
PyTypeObject* DecimalType();

// True when `object` is a Decimal (the type has no subclasses).
inline bool IsDecimal(PyObject* object) { return Py_TYPE(object) == DecimalType(); }

// The value of a Decimal; valid while the object lives.
// REQUIRES: IsDecimal(object).
inline const CL_Decimal& DecimalValue(PyObject* object) {
  return reinterpret_cast<DecimalObject*>(object)->fValue;
}

// For another extension module built from these sources (the test helpers):
// takes the Decimal type of the loaded _tovralib module `module` instead of
// creating one, so that both modules know the same Decimal objects. Returns
// < 0 with an exception set when `module` has no such type.
int ShareDecimalType(PyObject* module);

// A new Decimal holding `value` (a new reference), or nullptr with an
// exception set.
PyObject* NewDecimal(const CL_Decimal& value);
PyObject* NewDecimal(CL_Decimal&& value);

// Frees the memory of the Decimal objects kept for reuse (at tear-down).
void ClearDecimalFreeList();

// Converts an operand: a Decimal (its value), an int (its value, when that
// has at most 38 significant digits, trailing zeros not counted; a subclass
// with a text of its own, such as bool, by that text), a float (its
// six-decimal text), the standard library's decimal (exactly, through its
// text), another number (through float()), or bytes or str (parsed text).
// Stores the value in *static_cast<CL_Decimal*>(out) and
// returns 1; on failure returns 0 with ValueError "Invalid Decimal object"
// (a value that does not convert), ValueError "Expected Decimal object" (a
// type that is none of the above) or the error of float() set. Usable as an
// "O&" converter of the argument parser.
int ConvertDecimal(PyObject* object, void* out);

}  // namespace DSX
