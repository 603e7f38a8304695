// The Decimal type: exact decimal numbers for scripts.

#include "decimal.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "docs.h"

namespace DSX {
namespace {

PyTypeObject* sDecimalType = nullptr;

DecimalObject* AsDecimal(PyObject* object) { return reinterpret_cast<DecimalObject*>(object); }

const CL_Decimal& ValueOf(PyObject* object) { return AsDecimal(object)->fValue; }

// Freed Decimal objects kept for reuse, as the interpreter keeps its own
// small objects: arithmetic makes and drops a result per operation, and
// taking the memory back from here spares the allocator a round trip. The
// objects hold no value and no reference to their type. Used only with the
// interpreter lock held.
constexpr int FREE_LIST_SIZE = 128;
DecimalObject* sFreeList[FREE_LIST_SIZE];
int sFreeCount = 0;

// Memory for a Decimal: a new reference whose value is not constructed yet,
// or nullptr with MemoryError set.
DecimalObject* NewObject() {
  if (sFreeCount > 0) {
    PyObject* object = reinterpret_cast<PyObject*>(sFreeList[--sFreeCount]);
    return reinterpret_cast<DecimalObject*>(PyObject_Init(object, sDecimalType));
  }
  return AsDecimal(sDecimalType->tp_alloc(sDecimalType, 0));
}

// Gives back the memory of a Decimal whose value is gone (destroyed, or
// never constructed), with the reference to its type it held.
void ReleaseObject(DecimalObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  if (sFreeCount < FREE_LIST_SIZE && type == sDecimalType) {
    sFreeList[sFreeCount++] = object;
  } else {
    type->tp_free(object);
  }
  Py_DECREF(type);
}

// A new Decimal whose value is the CL_Decimal that make() returns, built
// straight in the object's storage.
template <typename Make>
PyObject* MakeDecimal(Make&& make) {
  DecimalObject* object = NewObject();
  if (!object) return nullptr;
  try {
    new (&object->fValue) CL_Decimal(make());
  } catch (...) {
    ReleaseObject(object);
    throw;
  }
  object->fHash = -1;
  return reinterpret_cast<PyObject*>(object);
}

// ---- Conversion of script values ------------------------------------------

enum Conversion {
  CONVERT_OK,
  CONVERT_INVALID,      // a value of an accepted type that is not a number
  CONVERT_OVERFLOW,     // a number beyond 38 digits or the text limit
  CONVERT_UNSUPPORTED,  // a type no decimal is made from
  CONVERT_FAILED,       // the script's exception is set
};

Conversion ParseResult(bool invalid, bool overflow) {
  if (!invalid) return CONVERT_OK;
  return overflow ? CONVERT_OVERFLOW : CONVERT_INVALID;
}

Conversion FromText(const char* text, size_t size, CL_Decimal* out) {
  bool invalid = false;
  bool overflow = false;
  *out = CL_Decimal::FromRawString(text, size, &invalid, &overflow);
  return ParseResult(invalid, overflow);
}

// The UTF-8 of a str that may be a number, in *utf8 and *size; false for a
// str that cannot be: one with lone surrogates (no UTF-8), or one with a NUL
// character (the parser would stop there and take "1\0junk" for 1).
bool NumberText(PyObject* text, const char** utf8, size_t* size) {
  Py_ssize_t length = 0;
  *utf8 = PyUnicode_AsUTF8AndSize(text, &length);
  if (!*utf8) {
    PyErr_Clear();
    return false;
  }
  *size = size_t(length);
  return std::memchr(*utf8, '\0', *size) == nullptr;
}

Conversion FromUnicode(PyObject* text, CL_Decimal* out) {
  const char* utf8;
  size_t size;
  if (!NumberText(text, &utf8, &size)) return CONVERT_INVALID;
  return FromText(utf8, size, out);
}

Conversion FromDouble(double value, CL_Decimal* out) {
  bool invalid = false;
  bool overflow = false;
  *out = CL_Decimal::FromDouble(value, &invalid, &overflow);
  return ParseResult(invalid, overflow);
}

// ---- Ints beyond 64 bits ----------------------------------------------------

// The magnitude of the int `number` as little-endian bytes, and its sign.
// False with an exception set.
bool IntMagnitude(PyObject* number, std::vector<uint8_t>* magnitude, bool* negative) {
  PyRef zero(PyLong_FromLong(0));
  const int below = zero ? PyObject_RichCompareBool(number, zero.Get(), Py_LT) : -1;
  if (below < 0) return false;
  *negative = below == 1;
  PyRef absolute(PyNumber_Absolute(number));
  PyRef bits(absolute ? PyObject_CallMethod(absolute.Get(), "bit_length", nullptr) : nullptr);
  const Py_ssize_t count = bits ? PyLong_AsSsize_t(bits.Get()) : -1;
  if (count < 0) return false;
  PyRef bytes(PyObject_CallMethod(absolute.Get(), "to_bytes", "ns", (count + 7) / 8, "little"));
  if (!bytes || !PyBytes_Check(bytes.Get())) return false;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(bytes.Get()));
  magnitude->assign(data, data + PyBytes_GET_SIZE(bytes.Get()));
  return true;
}

// The number of decimal zeros an int of `bits` bits that a decimal can hold
// (at most 38 significant digits) surely ends in: fewer than it has digits
// beyond the 38, with a margin for the digit count of a bit length.
int64_t SureTrailingZeros(int64_t bits) {
  // 301029995663981 / 10^15 is just below log10(2).
  const int64_t digits = int64_t((__int128(bits - 1) * 301029995663981) / 1000000000000000);
  return digits - 41;
}

// An int beyond 64 bits, exactly: the decimal of its value when that has at
// most 38 significant digits (trailing zeros do not count, so 10**39 is
// 1E+39), whatever the int's size. A large int is first divided by the
// power of ten it must end in to be a decimal at all, which leaves a small
// quotient; most ints that are no decimal are known by their trailing zero
// bits before that.
Conversion FromLargeInt(PyObject* number, CL_Decimal* out) {
  PyRef absolute(PyNumber_Absolute(number));
  PyRef bitsObject(absolute ? PyObject_CallMethod(absolute.Get(), "bit_length", nullptr)
                            : nullptr);
  const long long bits = bitsObject ? PyLong_AsLongLong(bitsObject.Get()) : -1;
  if (bits < 0) return CONVERT_FAILED;
  PyRef value = PyRef::Borrow(number);
  int64_t exponent = 0;
  const int64_t zeros = SureTrailingZeros(bits);
  if (zeros > 0) {
    // n ends in `zeros` decimal zeros only if it ends in as many zero bits.
    PyRef negated(PyNumber_Negative(absolute.Get()));
    PyRef lowest(negated ? PyNumber_And(absolute.Get(), negated.Get()) : nullptr);
    PyRef lowBits(lowest ? PyObject_CallMethod(lowest.Get(), "bit_length", nullptr) : nullptr);
    const long long zeroBits = lowBits ? PyLong_AsLongLong(lowBits.Get()) - 1 : -2;
    if (zeroBits == -2 && PyErr_Occurred()) return CONVERT_FAILED;
    if (zeroBits < zeros) return CONVERT_OVERFLOW;
    PyRef ten(PyLong_FromLong(10));
    PyRef power(ten ? PyLong_FromLongLong(zeros) : nullptr);
    PyRef scale(power ? PyNumber_Power(ten.Get(), power.Get(), Py_None) : nullptr);
    PyRef parts(scale ? PyNumber_Divmod(number, scale.Get()) : nullptr);
    if (!parts || !PyTuple_Check(parts.Get())) return CONVERT_FAILED;
    const int exact = PyObject_Not(PyTuple_GET_ITEM(parts.Get(), 1));
    if (exact < 0) return CONVERT_FAILED;
    if (!exact) return CONVERT_OVERFLOW;
    value = PyRef::Borrow(PyTuple_GET_ITEM(parts.Get(), 0));
    exponent = zeros;
  }
  std::vector<uint8_t> magnitude;
  bool negative = false;
  if (!IntMagnitude(value.Get(), &magnitude, &negative)) return CONVERT_FAILED;
  bool invalid = false;
  bool overflow = false;
  *out = CL_Decimal::FromIntegerBytes(magnitude.data(), magnitude.size(), negative, exponent,
                                      &invalid, &overflow);
  return ParseResult(invalid, overflow);
}

// True when `object`, an int or a subclass of it, shows as an int does: its
// text is its value.
bool ShowsAsInt(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  return type == &PyLong_Type ||
         (type->tp_repr == PyLong_Type.tp_repr && type->tp_str == PyLong_Type.tp_str);
}

Conversion FromInt(PyObject* object, CL_Decimal* out) {
  // An int is read by its value; a subclass with a text of its own by that
  // text (bool: "True", which is no number).
  if (!ShowsAsInt(object)) {
    PyRef text(PyObject_Str(object));
    if (!text) return CONVERT_FAILED;
    return FromUnicode(text.Get(), out);
  }
  int overflow = 0;
  long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
  if (value == -1 && PyErr_Occurred()) return CONVERT_FAILED;
  if (!overflow) {
    *out = CL_Decimal::FromInt64(value);
    return CONVERT_OK;
  }
  return FromLargeInt(object, out);
}

// The standard library's decimal.Decimal (borrowed; kept for the process),
// imported at its first use; null with the import's error set.
PyObject* StdDecimalType() {
  static PyObject* type = nullptr;
  if (!type) {
    PyRef module(PyImport_ImportModule("decimal"));
    if (module) type = PyObject_GetAttrString(module.Get(), "Decimal");
  }
  return type;
}

// A number of another kind: the standard library's decimal exactly, through
// its text (digits beyond what a decimal holds overflow, as in any text);
// any other through float().
Conversion FromOtherNumber(PyObject* object, CL_Decimal* out) {
  PyObject* stdDecimal = StdDecimalType();
  const int isStdDecimal = stdDecimal ? PyObject_IsInstance(object, stdDecimal) : -1;
  if (isStdDecimal < 0) return CONVERT_FAILED;
  if (isStdDecimal) {
    PyRef text(PyObject_Str(object));
    if (!text) return CONVERT_FAILED;
    return FromUnicode(text.Get(), out);
  }
  PyRef number(PyNumber_Float(object));
  if (!number) return CONVERT_FAILED;
  return FromDouble(PyFloat_AS_DOUBLE(number.Get()), out);
}

// The value of `object` under the operand rules, in *out. *out is unchanged
// unless the result is CONVERT_OK, CONVERT_INVALID or CONVERT_OVERFLOW.
Conversion Convert(PyObject* object, CL_Decimal* out) {
  if (IsDecimal(object)) {
    *out = ValueOf(object);
    return CONVERT_OK;
  }
  if (PyLong_Check(object)) return FromInt(object, out);
  if (PyFloat_Check(object)) return FromDouble(PyFloat_AS_DOUBLE(object), out);
  if (PyNumber_Check(object)) return FromOtherNumber(object, out);
  if (PyBytes_Check(object)) {
    const char* data = PyBytes_AS_STRING(object);
    return FromText(data, strnlen(data, size_t(PyBytes_GET_SIZE(object))), out);
  }
  if (PyUnicode_Check(object)) return FromUnicode(object, out);
  return CONVERT_UNSUPPORTED;
}

// One operand of an operation: a Decimal's own value, or a converted one
// held here.
class Operand {
 public:
  Operand() = default;
  Operand(const Operand&) = delete;
  Operand& operator=(const Operand&) = delete;

  // False with an exception set, as ConvertDecimal.
  bool Set(PyObject* object) {
    if (IsDecimal(object)) {
      fValue = &ValueOf(object);
      return true;
    }
    return ConvertDecimal(object, &fLocal) != 0;
  }
  const CL_Decimal& operator*() const { return *fValue; }
  const CL_Decimal* operator->() const { return fValue; }

 private:
  CL_Decimal fLocal;
  const CL_Decimal* fValue = &fLocal;
};

void RaiseBadInitializer(PyObject* value) {
  PyRef repr(PyObject_Repr(value));
  const char* text = repr && PyUnicode_Check(repr.Get()) ? PyUnicode_AsUTF8(repr.Get()) : nullptr;
  if (!text) {
    PyErr_Clear();
    text = "<unknown>";
  }
  PyErr_Format(PyExc_ValueError, "Bad Decimal initializer: %s", text);
}

// ---- Comparison with ints and floats ----------------------------------------

// Python's hash of numbers is their value modulo this prime (64-bit builds).
constexpr uint64_t HASH_MODULUS = (uint64_t(1) << 61) - 1;
constexpr Py_hash_t HASH_INF = 314159;
static_assert(sizeof(Py_hash_t) == 8, "the numeric hash below assumes 64-bit hashes");

// Compares `a` with an int: sets *order as CL_Decimal::Compare does. False
// with an exception set.
bool CompareInt(const CL_Decimal& a, PyObject* number, int* order) {
  int overflow = 0;
  long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
  if (value == -1 && PyErr_Occurred()) return false;
  if (!overflow) {
    *order = a.Compare(CL_Decimal::FromInt64(value));
    return true;
  }
  std::vector<uint8_t> magnitude;
  bool negative = false;
  if (!IntMagnitude(number, &magnitude, &negative)) return false;
  *order = a.CompareInteger(magnitude.data(), magnitude.size(), negative);
  return true;
}

// Compares `a` with a float through the float's six-decimal text. A float
// whose text is too long for a decimal is an integer: it is compared
// exactly.
bool CompareFloat(const CL_Decimal& a, double value, int* order) {
  if (std::isnan(value) || a.IsNaN()) {
    *order = INT_MAX;
    return true;
  }
  if (std::isinf(value)) {
    *order = a.Compare(value < 0 ? CL_Decimal("-Infinity") : CL_Decimal("Infinity"));
    return true;
  }
  CL_Decimal converted;
  if (FromDouble(value, &converted) == CONVERT_OK) {
    *order = a.Compare(converted);
    return true;
  }
  PyRef number(PyLong_FromDouble(value));
  if (!number) return false;
  return CompareInt(a, number.Get(), order);
}

// ---- Hash -------------------------------------------------------------------

// Python's hash of the integer `a`, as the interpreter computes it for int:
// the magnitude modulo the prime, signed, with -1 moved to -2.
// REQUIRES: a.IsInteger().
Py_hash_t IntegralHash(const CL_Decimal& a) {
  Py_hash_t result = Py_hash_t(a.IntegerResidue(HASH_MODULUS));
  if (a.IsNegative()) result = -result;
  return result == -1 ? -2 : result;
}

// ---- The type's slots ---------------------------------------------------------

// Raises the initialiser's error for `value`, which did not convert.
PyObject* RaiseInitializerError(PyObject* value, Conversion result) {
  switch (result) {
    case CONVERT_OVERFLOW:
      PyErr_SetString(PyExc_OverflowError, "Arithmetic overflow");
      break;
    case CONVERT_INVALID:
    case CONVERT_UNSUPPORTED:
      RaiseBadInitializer(value);
      break;
    default:
      break;  // the exception is set
  }
  return nullptr;
}

// A new Decimal of `value` (0 for null) under the initialiser's rules; nullptr
// with the error set.
PyObject* NewFromValue(PyObject* value) {
  if (!value) return MakeDecimal([] { return CL_Decimal(); });
  if (PyUnicode_CheckExact(value)) {
    // The usual case, parsed straight into the new object.
    const char* utf8;
    size_t size;
    if (!NumberText(value, &utf8, &size)) return RaiseInitializerError(value, CONVERT_INVALID);
    bool invalid = false;
    bool overflow = false;
    PyObject* result = MakeDecimal(
        [&] { return CL_Decimal::FromRawString(utf8, size, &invalid, &overflow); });
    if (!result || !invalid) return result;
    Py_DECREF(result);
    return RaiseInitializerError(value, ParseResult(invalid, overflow));
  }
  CL_Decimal out;
  const Conversion result = Convert(value, &out);
  if (result != CONVERT_OK) return RaiseInitializerError(value, result);
  return MakeDecimal([&] { return std::move(out); });
}

// The value is set here, once: the type has no initialiser of its own, so a
// later __init__ call (the interpreter's, which takes and ignores the
// arguments) cannot change a Decimal that may already be hashed or shared.
PyObject* decimal_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  PyObject* value = nullptr;
  if (!kwargs && PyTuple_GET_SIZE(args) <= 1) {
    // The usual call, Decimal(x), without the general argument parser.
    if (PyTuple_GET_SIZE(args) == 1) value = PyTuple_GET_ITEM(args, 0);
  } else {
    static const char* keywords[] = {"value", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:Decimal", const_cast<char**>(keywords),
                                     &value)) {
      return nullptr;
    }
  }
  return NewFromValue(value);
}

#if PY_VERSION_HEX >= 0x03090000
// Decimal(...) through the vector call protocol: Decimal(x) makes no
// argument tuple. Keywords and surplus arguments take decimal_new's parser,
// for its checks and messages.
PyObject* decimal_vectorcall(PyObject* type, PyObject* const* args, size_t nargsf,
                             PyObject* kwnames) {
  const Py_ssize_t count = PyVectorcall_NARGS(nargsf);
  if (!kwnames && count <= 1) return NewFromValue(count ? args[0] : nullptr);
  PyRef positional(PyTuple_New(count));
  if (!positional) return nullptr;
  for (Py_ssize_t i = 0; i < count; ++i) {
    Py_INCREF(args[i]);
    PyTuple_SET_ITEM(positional.Get(), i, args[i]);
  }
  PyRef keywords;
  if (kwnames) {
    keywords.Reset(PyDict_New());
    if (!keywords) return nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
      if (PyDict_SetItem(keywords.Get(), PyTuple_GET_ITEM(kwnames, i), args[count + i]) < 0) {
        return nullptr;
      }
    }
  }
  return decimal_new(reinterpret_cast<PyTypeObject*>(type), positional.Get(), keywords.Get());
}
#endif

void decimal_dealloc(PyObject* self) {
  AsDecimal(self)->fValue.~CL_Decimal();
  ReleaseObject(AsDecimal(self));
}

PyObject* decimal_str(PyObject* self) {
  const std::string text = ValueOf(self).ToString(-1, false);
  // The text is ASCII: digits, sign, point, "Infinity", "NaN", exponent.
  PyObject* result = PyUnicode_New(Py_ssize_t(text.size()), 127);
  if (result) std::memcpy(PyUnicode_1BYTE_DATA(result), text.data(), text.size());
  return result;
}

Py_hash_t ComputeHash(PyObject* self) {
  const CL_Decimal& value = ValueOf(self);
  if (value.IsNaN()) return PyBaseObject_Type.tp_hash(self);
  if (value.IsInfinite()) return value.IsNegative() ? -HASH_INF : HASH_INF;
  // An integral value hashes as the int it equals, which is also the hash
  // of an equal float; any other value as its float conversion.
  if (value.IsInteger()) return IntegralHash(value);
  PyRef number(PyFloat_FromDouble(static_cast<double>(ValueOf(self))));
  if (!number) return -1;
  return PyObject_Hash(number.Get());
}

Py_hash_t decimal_hash(PyObject* self) {
  Py_hash_t& cached = AsDecimal(self)->fHash;
  if (cached == -1) cached = ComputeHash(self);
  return cached;
}

bool OrderMatches(int order, int op) {
  switch (op) {
    case Py_LT:
      return order == -1;
    case Py_LE:
      return order == -1 || order == 0;
    case Py_EQ:
      return order == 0;
    case Py_NE:
      return order != 0;
    case Py_GT:
      return order == 1;
    case Py_GE:
      return order == 1 || order == 0;
    default:
      return false;  // can't happen
  }
}

PyObject* decimal_richcompare(PyObject* self, PyObject* other, int op) {
  const CL_Decimal& value = ValueOf(self);
  int order;
  if (IsDecimal(other)) {
    order = value.Compare(ValueOf(other));
  } else if (PyLong_Check(other)) {
    if (!CompareInt(value, other, &order)) return nullptr;
  } else if (PyFloat_Check(other)) {
    if (!CompareFloat(value, PyFloat_AS_DOUBLE(other), &order)) return nullptr;
  } else {
    Py_RETURN_NOTIMPLEMENTED;
  }
  return PyBool_FromLong(OrderMatches(order, op));
}

// ---- Number protocol ----------------------------------------------------------

template <typename Op>
PyObject* Binary(PyObject* a, PyObject* b, Op op) {
  // The usual case, two Decimals, needs no conversion and no local values.
  if (IsDecimal(a) && IsDecimal(b)) {
    return MakeDecimal([&] { return op(ValueOf(a), ValueOf(b)); });
  }
  Operand x;
  Operand y;
  if (!x.Set(a) || !y.Set(b)) return nullptr;
  return MakeDecimal([&] { return op(*x, *y); });
}

PyObject* RaiseDivisionByZero() {
  PyErr_SetString(PyExc_ZeroDivisionError, "decimal division");
  return nullptr;
}

PyObject* nb_add(PyObject* a, PyObject* b) {
  return Binary(a, b, [](const CL_Decimal& x, const CL_Decimal& y) { return x + y; });
}

PyObject* nb_subtract(PyObject* a, PyObject* b) {
  return Binary(a, b, [](const CL_Decimal& x, const CL_Decimal& y) { return x - y; });
}

PyObject* nb_multiply(PyObject* a, PyObject* b) {
  return Binary(a, b, [](const CL_Decimal& x, const CL_Decimal& y) { return x * y; });
}

PyObject* nb_true_divide(PyObject* a, PyObject* b) {
  if (IsDecimal(a) && IsDecimal(b)) {
    if (!ValueOf(b)) return RaiseDivisionByZero();
    return MakeDecimal([&] { return ValueOf(a) / ValueOf(b); });
  }
  Operand x;
  Operand y;
  if (!x.Set(a) || !y.Set(b)) return nullptr;
  if (!*y) return RaiseDivisionByZero();
  return MakeDecimal([&] { return *x / *y; });
}

PyObject* nb_remainder(PyObject* a, PyObject* b) {
  Operand x;
  Operand y;
  if (!x.Set(a) || !y.Set(b)) return nullptr;
  if (!*y) return RaiseDivisionByZero();
  return MakeDecimal([&] { return *x % *y; });
}

PyObject* nb_floor_divide(PyObject* a, PyObject* b) {
  Operand x;
  Operand y;
  if (!x.Set(a) || !y.Set(b)) return nullptr;
  if (!*y) return RaiseDivisionByZero();
  return MakeDecimal([&] { return (*x / *y).Floor(0); });
}

PyObject* nb_divmod(PyObject* a, PyObject* b) {
  Operand x;
  Operand y;
  if (!x.Set(a) || !y.Set(b)) return nullptr;
  if (!*y) return RaiseDivisionByZero();
  PyRef quotient(MakeDecimal([&] { return (*x / *y).Floor(0); }));
  if (!quotient) return nullptr;
  PyRef remainder(MakeDecimal([&] { return *x % *y; }));
  if (!remainder) return nullptr;
  return PyTuple_Pack(2, quotient.Get(), remainder.Get());
}

PyObject* nb_power(PyObject* a, PyObject* b, PyObject* modulus) {
  if (modulus != Py_None) {
    PyErr_SetString(PyExc_TypeError,
                    "pow() 3rd argument not allowed unless all arguments are integers");
    return nullptr;
  }
  Operand x;
  Operand y;
  if (!x.Set(a) || !y.Set(b)) return nullptr;
  const CL_Decimal zero;
  if (y->Compare(zero) == 0) return MakeDecimal([] { return CL_Decimal(1); });
  if (x->Compare(zero) == 0) {
    if (y->Compare(zero) == -1) {
      PyErr_SetString(PyExc_ZeroDivisionError, "0.0 cannot be raised to a negative power");
      return nullptr;
    }
    return MakeDecimal([] { return CL_Decimal(); });
  }
  if (x->Compare(zero) == -1 && y->Floor(0).Compare(*y) != 0) {
    PyErr_SetString(PyExc_ValueError, "negative number cannot be raised to a fractional power");
    return nullptr;
  }
  return MakeDecimal([&] { return x->Pow(*y); });
}

PyObject* nb_negative(PyObject* self) {
  return MakeDecimal([&] { return -ValueOf(self); });
}

PyObject* nb_positive(PyObject* self) {
  Py_INCREF(self);
  return self;
}

PyObject* nb_absolute(PyObject* self) {
  return MakeDecimal([&] { return ValueOf(self).Abs(); });
}

int nb_bool(PyObject* self) { return static_cast<bool>(ValueOf(self)) ? 1 : 0; }

// Beyond this exponent int() refuses: the int would pass a million digits.
constexpr int64_t MAX_INT_EXPONENT = 1000000;

// int() of a value outside the int64 range: the floor, as a Python int.
PyObject* LargeInt(const CL_Decimal& value) {
  if (value.IsNaN()) {
    PyErr_SetString(PyExc_ValueError, "cannot convert NaN to integer");
    return nullptr;
  }
  std::vector<uint8_t> magnitude;
  int64_t exponent = 0;
  bool negative = false;
  if (!value.ToIntegerBytes(&magnitude, &exponent, &negative)) {
    PyErr_SetString(PyExc_OverflowError, "cannot convert Infinity to integer");
    return nullptr;
  }
  if (exponent > MAX_INT_EXPONENT) {
    PyErr_SetString(PyExc_OverflowError, "Decimal value too large to convert to int");
    return nullptr;
  }
  PyRef bytes(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(magnitude.data()),
                                        Py_ssize_t(magnitude.size())));
  PyRef result(bytes ? PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyLong_Type),
                                           "from_bytes", "Os", bytes.Get(), "little")
                     : nullptr);
  if (result && exponent > 0) {
    PyRef ten(PyLong_FromLong(10));
    PyRef power(ten ? PyLong_FromLongLong(exponent) : nullptr);
    PyRef scale(power ? PyNumber_Power(ten.Get(), power.Get(), Py_None) : nullptr);
    result.Reset(scale ? PyNumber_Multiply(result.Get(), scale.Get()) : nullptr);
  }
  if (result && negative) result.Reset(PyNumber_Negative(result.Get()));
  return result.Release();
}

PyObject* nb_int(PyObject* self) {
  const CL_Decimal& value = ValueOf(self);
  bool error = false;
  int64_t integer = value.ToInt64(&error);
  if (!error) return PyLong_FromLongLong(integer);
  return LargeInt(value);
}

PyObject* nb_float(PyObject* self) {
  return PyFloat_FromDouble(static_cast<double>(ValueOf(self)));
}

// An integral value in the int64 range serves as an index; for any other
// value the Decimal itself comes back, which the interpreter refuses.
PyObject* nb_index(PyObject* self) {
  const CL_Decimal& value = ValueOf(self);
  bool error = true;
  int64_t integer = value.IsInteger() ? value.ToInt64(&error) : 0;
  if (!error) return PyLong_FromLongLong(integer);
  Py_INCREF(self);
  return self;
}

// ---- Methods ------------------------------------------------------------------

CL_Decimal::RoundType ToRoundType(int mode) {
  return mode >= CL_Decimal::ROUND && mode <= CL_Decimal::CEIL ? CL_Decimal::RoundType(mode)
                                                                : CL_Decimal::NONE;
}

PyObject* decimal_format(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"precision", "width", "sep", "padzero", "monetary", nullptr};
  int precision = -1;
  int width = 0;
  int sep = 0;
  int padzero = 0;
  int monetary = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|iiiii:format", const_cast<char**>(keywords),
                                   &precision, &width, &sep, &padzero, &monetary)) {
    return nullptr;
  }
  if (!padzero && sep) monetary = 1;
  const std::string text = ValueOf(self).ToString(precision, monetary != 0);
  PyRef body(PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "replace"));
  if (!body || width <= 0 || text.size() >= size_t(width)) return body.Release();
  // The padding goes before everything, a minus sign included.
  const Py_ssize_t padding = Py_ssize_t(width) - Py_ssize_t(text.size());
  PyRef pad(PyUnicode_New(padding, 127));
  if (!pad) return nullptr;
  std::memset(PyUnicode_1BYTE_DATA(pad.Get()), padzero ? '0' : ' ', size_t(padding));
  return PyUnicode_Concat(pad.Get(), body.Get());
}

// round(), floor() and ceil(): the value brought to a multiple of a step.
template <CL_Decimal (CL_Decimal::*Step)(const CL_Decimal&) const>
PyObject* StepMethod(PyObject* self, PyObject* args, PyObject* kwargs, const char* format,
                     const char* zeroMessage) {
  static const char* keywords[] = {"value", nullptr};
  CL_Decimal step(1);
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords),
                                   ConvertDecimal, &step)) {
    return nullptr;
  }
  if (!step) {
    PyErr_SetString(PyExc_ZeroDivisionError, zeroMessage);
    return nullptr;
  }
  return MakeDecimal([&] { return (ValueOf(self).*Step)(step); });
}

PyObject* decimal_round(PyObject* self, PyObject* args, PyObject* kwargs) {
  return StepMethod<&CL_Decimal::Round>(self, args, kwargs, "|O&:round",
                                        "round operand cannot be zero");
}

PyObject* decimal_floor(PyObject* self, PyObject* args, PyObject* kwargs) {
  return StepMethod<&CL_Decimal::Floor>(self, args, kwargs, "|O&:floor",
                                        "floor operand cannot be zero");
}

PyObject* decimal_ceil(PyObject* self, PyObject* args, PyObject* kwargs) {
  return StepMethod<&CL_Decimal::Ceil>(self, args, kwargs, "|O&:ceil",
                                       "ceil operand cannot be zero");
}

PyObject* decimal_multiply(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"other", "value", "mode", nullptr};
  CL_Decimal other;
  CL_Decimal step(1);
  int mode = CL_Decimal::ROUND;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|O&i:multiply", const_cast<char**>(keywords),
                                   ConvertDecimal, &other, ConvertDecimal, &step, &mode)) {
    return nullptr;
  }
  return MakeDecimal([&] { return ValueOf(self).Multiply(other, step, ToRoundType(mode)); });
}

PyObject* decimal_divide(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"other", "value", "mode", nullptr};
  CL_Decimal other;
  CL_Decimal step(1);
  int mode = CL_Decimal::ROUND;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|O&i:divide", const_cast<char**>(keywords),
                                   ConvertDecimal, &other, ConvertDecimal, &step, &mode)) {
    return nullptr;
  }
  if (!step) return RaiseDivisionByZero();
  return MakeDecimal([&] { return ValueOf(self).Divide(other, step, ToRoundType(mode)); });
}

PyObject* decimal_copy(PyObject* self, PyObject*, PyObject*) {
  return MakeDecimal([&] { return ValueOf(self); });
}

PyObject* decimal_reduce(PyObject* self, PyObject*, PyObject*) {
  PyRef text(decimal_str(self));
  if (!text) return nullptr;
  return Py_BuildValue("(O(O))", reinterpret_cast<PyObject*>(Py_TYPE(self)), text.Get());
}

// The same value as the standard library's decimal.Decimal: the one its
// text gives, exactly.
PyObject* decimal_to_decimal(PyObject* self, PyObject*) {
  PyObject* type = StdDecimalType();
  if (!type) return nullptr;
  PyRef text(decimal_str(self));
  return text ? CallOne(type, text.Get()) : nullptr;
}

// format(d, spec) and f-strings: the text the standard library's decimal
// gives for the same value under the same format string (and its
// current context's rounding).
PyObject* decimal_format_spec(PyObject* self, PyObject* spec) {
  if (!PyUnicode_Check(spec)) {
    PyErr_Format(PyExc_TypeError, "format spec must be a str, not %.100s",
                 Py_TYPE(spec)->tp_name);
    return nullptr;
  }
  PyRef same(decimal_to_decimal(self, nullptr));
  return same ? PyObject_Format(same.Get(), spec) : nullptr;
}

PyObject* decimal_round_digits(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"digits", nullptr};
  int digits = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|i:__round__", const_cast<char**>(keywords),
                                   &digits)) {
    return nullptr;
  }
  return MakeDecimal([&] { return ValueOf(self).Round(digits); });
}

PyObject* decimal_set_locale(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"lang", nullptr};
  const char* lang = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s:set_locale", const_cast<char**>(keywords),
                                   &lang)) {
    return nullptr;
  }
  if (MODULE_STATE* state = GetState()) state->fLanguage = lang;
  Py_RETURN_NONE;
}

PyMethodDef sDecimalMethods[] = {
    {"format", Method<decimal_format>(), KEYWORDS, doc_Decimal_format},
    {"round", Method<decimal_round>(), KEYWORDS, doc_Decimal_round},
    {"floor", Method<decimal_floor>(), KEYWORDS, doc_Decimal_floor},
    {"ceil", Method<decimal_ceil>(), KEYWORDS, doc_Decimal_ceil},
    {"multiply", Method<decimal_multiply>(), KEYWORDS, doc_Decimal_multiply},
    {"divide", Method<decimal_divide>(), KEYWORDS, doc_Decimal_divide},
    {"__copy__", Method<decimal_copy>(), KEYWORDS, doc_Decimal_copy},
    {"__deepcopy__", Method<decimal_copy>(), KEYWORDS, doc_Decimal_deepcopy},
    {"__reduce__", Method<decimal_reduce>(), KEYWORDS, doc_Decimal_reduce},
    {"__round__", Method<decimal_round_digits>(), KEYWORDS, doc_Decimal_round_digits},
    {"to_decimal", Method<decimal_to_decimal>(), METH_NOARGS, doc_Decimal_to_decimal},
    {"__format__", Method<decimal_format_spec>(), METH_O, doc_Decimal_format_spec},
    {"set_locale", Method<decimal_set_locale>(), KEYWORDS | METH_CLASS, doc_Decimal_set_locale},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot sDecimalSlots[] = {
    {Py_tp_doc, const_cast<char*>(doc_Decimal)},
    {Py_tp_new, Slot<decimal_new>()},
    {Py_tp_dealloc, Slot<decimal_dealloc>()},
    {Py_tp_repr, Slot<decimal_str>()},
    {Py_tp_str, Slot<decimal_str>()},
    {Py_tp_hash, Slot<decimal_hash>()},
    {Py_tp_richcompare, Slot<decimal_richcompare>()},
    {Py_tp_methods, sDecimalMethods},
    {Py_nb_add, Slot<nb_add>()},
    {Py_nb_subtract, Slot<nb_subtract>()},
    {Py_nb_multiply, Slot<nb_multiply>()},
    {Py_nb_remainder, Slot<nb_remainder>()},
    {Py_nb_divmod, Slot<nb_divmod>()},
    {Py_nb_power, Slot<nb_power>()},
    {Py_nb_negative, Slot<nb_negative>()},
    {Py_nb_positive, Slot<nb_positive>()},
    {Py_nb_absolute, Slot<nb_absolute>()},
    {Py_nb_bool, Slot<nb_bool>()},
    {Py_nb_int, Slot<nb_int>()},
    {Py_nb_float, Slot<nb_float>()},
    {Py_nb_floor_divide, Slot<nb_floor_divide>()},
    {Py_nb_true_divide, Slot<nb_true_divide>()},
    {Py_nb_index, Slot<nb_index>()},
    {0, nullptr},
};

PyType_Spec sDecimalSpec = {
    "_tovralib.Decimal", sizeof(DecimalObject), 0, Py_TPFLAGS_DEFAULT, sDecimalSlots,
};

}  // namespace

DecimalObject* DecimalObject::Allocate() {
  return AsDecimal(MakeDecimal([] { return CL_Decimal(); }));
}

PyTypeObject* DecimalType() { return sDecimalType; }

PyObject* NewDecimal(const CL_Decimal& value) {
  return MakeDecimal([&] { return value; });
}

PyObject* NewDecimal(CL_Decimal&& value) {
  return MakeDecimal([&] { return std::move(value); });
}

int ConvertDecimal(PyObject* object, void* out) {
  switch (Convert(object, static_cast<CL_Decimal*>(out))) {
    case CONVERT_OK:
      return 1;
    case CONVERT_INVALID:
    case CONVERT_OVERFLOW:
      PyErr_SetString(PyExc_ValueError, "Invalid Decimal object");
      return 0;
    case CONVERT_UNSUPPORTED:
      PyErr_SetString(PyExc_ValueError, "Expected Decimal object");
      return 0;
    case CONVERT_FAILED:
      return 0;
  }
  return 0;  // can't happen
}

int ShareDecimalType(PyObject* module) {
  PyObject* type = PyObject_GetAttrString(module, "Decimal");
  if (!type) return -1;
  if (!PyType_Check(type) || std::strcmp(reinterpret_cast<PyTypeObject*>(type)->tp_name,
                                         sDecimalSpec.name) != 0 ||
      reinterpret_cast<PyTypeObject*>(type)->tp_basicsize != sDecimalSpec.basicsize) {
    Py_DECREF(type);
    PyErr_SetString(PyExc_TypeError, "not the _tovralib.Decimal type");
    return -1;
  }
  sDecimalType = reinterpret_cast<PyTypeObject*>(type);
  return 0;
}

void ClearDecimalFreeList() {
  while (sFreeCount > 0) PyObject_Free(sFreeList[--sFreeCount]);
}

int SetupDecimalType(PyObject* module) {
  sDecimalType = AddType(module, "Decimal", &sDecimalSpec);
  if (!sDecimalType) return -1;
#if PY_VERSION_HEX >= 0x03090000
  sDecimalType->tp_vectorcall = reinterpret_cast<vectorcallfunc>(Slot<decimal_vectorcall>());
#endif
  return 0;
}

}  // namespace DSX
