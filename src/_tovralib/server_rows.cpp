// _flatten_rows and _sqlite_decimal: the binary form of result rows and the
// value of a DECIMAL column, for the package's local server, which answers
// queries with tables of many rows.
//
// The local server writes its replies with the pure-Python writer of
// tovralib.testing.values. For the rows of a query result that writer spends
// most of its time on per-value work; this function writes the same bytes
// for the kinds a query gives (None, bool, int, float, str, bytes, the
// standard library's decimal.Decimal, naive datetime, date, time), each row
// as a list entry ('L', int32 count, entries), the rows one after the other
// with no count in front. For anything else (another type, a subclass, an
// int beyond 64 bits, an aware datetime, a str with lone surrogates, a
// decimal whose fixed-point text would pass 4096 zeros) it returns None and
// the caller writes those rows with the pure-Python writer, which decides
// what they become or which error they raise. So the bytes are the same
// whichever writer ran.
//
// The server reads DECIMAL columns through a converter of Python's sqlite3
// module, called once a value: _sqlite_decimal is that converter without
// the interpreter's frames, and gives what the Python one gives.

#include "server_rows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "docs.h"

namespace DSX {
namespace {

// Longest run of zeros a decimal's fixed-point text may need (as the
// pure-Python writer's limit).
constexpr int64_t MAX_DECIMAL_ZEROS = 4096;
// Julian Day Number of the day before 1 January of year 1 (proleptic
// Gregorian): a date's ordinal plus this is its day number.
constexpr int64_t JDN_OF_ORDINAL_0 = 1721425;
constexpr int64_t MS_PER_DAY = 86400000;

// decimal.Decimal and decimal.InvalidOperation, looked up once (owned for
// the process).
PyObject* gDecimalType = nullptr;
PyObject* gInvalidOperation = nullptr;

bool FindDecimalType() {
  if (gDecimalType && gInvalidOperation) return true;
  PyRef module(PyImport_ImportModule("decimal"));
  if (!module) return false;
  if (!gDecimalType) gDecimalType = PyObject_GetAttrString(module.Get(), "Decimal");
  if (!gInvalidOperation) {
    gInvalidOperation = PyObject_GetAttrString(module.Get(), "InvalidOperation");
  }
  return gDecimalType && gInvalidOperation;
}

// True for text made only of the characters of a finite number in digits
// (sign, digits, point, exponent): a decimal read from it is finite.
bool PlainNumber(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
      return false;
    }
  }
  return true;
}

// Writes into a buffer of its own that grows by doubling; the bytes written
// are the first Size() bytes of Data().
class RowWriter {
 public:
  // Writes one row; false when a value is not one this writer takes (no
  // Python error set), or with a Python error set when the interpreter
  // failed (out of memory).
  bool Row(PyObject* row) {
    PyObject** items = nullptr;
    Py_ssize_t count = 0;
    if (PyList_CheckExact(row)) {
      items = PySequence_Fast_ITEMS(row);
      count = PyList_GET_SIZE(row);
    } else if (PyTuple_CheckExact(row)) {
      items = PySequence_Fast_ITEMS(row);
      count = PyTuple_GET_SIZE(row);
    } else {
      return false;
    }
    if (count > INT32_MAX) return false;
    Code('L');
    Put<int32_t>(int32_t(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
      if (!Entry(items[i])) return false;
    }
    return true;
  }

  const char* Data() const { return fOut.data(); }
  size_t Size() const { return fSize; }

 private:
  // Room for `count` more bytes at the end.
  char* Room(size_t count) {
    if (fOut.size() - fSize < count) fOut.resize(std::max(fOut.size() * 2, fSize + count + 4096));
    char* at = fOut.data() + fSize;
    fSize += count;
    return at;
  }

  void Code(char code) { *Room(1) = code; }

  template <typename T>
  void Put(T value) {
    std::memcpy(Room(sizeof value), &value, sizeof value);  // little-endian host (x86-64)
  }

  void Append(std::string_view data) {
    if (!data.empty()) std::memcpy(Room(data.size()), data.data(), data.size());
  }

  void Zeros(size_t count) { std::memset(Room(count), '0', count); }

  void Bytes(char code, std::string_view data) {
    Code(code);
    Put<uint32_t>(uint32_t(data.size()));
    Append(data);
  }

  void Calendar(char code, int64_t raw) {
    Code(code);
    Put<int64_t>(raw);
  }

  bool Entry(PyObject* value) {
    PyTypeObject* type = Py_TYPE(value);
    if (value == Py_None) {
      Code('N');
    } else if (type == &PyBool_Type) {
      Code('b');
      Code(value == Py_True ? char(0xFB) : char(0));
    } else if (type == &PyLong_Type) {
      int overflow = 0;
      const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
      if (overflow || (number == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
      }
      Code('i');
      Put<int64_t>(number);
    } else if (type == &PyFloat_Type) {
      Code('f');
      Put<double>(PyFloat_AS_DOUBLE(value));
    } else if (type == &PyUnicode_Type) {
      Py_ssize_t size = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
      if (!utf8 || uint64_t(size) > UINT32_MAX) {
        PyErr_Clear();  // lone surrogates: the pure writer escapes them
        return false;
      }
      Bytes('s', std::string_view(utf8, size_t(size)));
    } else if (type == &PyBytes_Type) {
      if (uint64_t(PyBytes_GET_SIZE(value)) > UINT32_MAX) return false;
      Bytes('B', std::string_view(PyBytes_AS_STRING(value), size_t(PyBytes_GET_SIZE(value))));
    } else if (reinterpret_cast<PyObject*>(type) == gDecimalType) {
      return Decimal(value);
    } else if (type == PyDateTimeAPI->DateTimeType) {
      // An aware datetime is converted to UTC by the pure writer.
      if (reinterpret_cast<PyDateTime_DateTime*>(value)->hastzinfo) return false;
      const int64_t day = Day(PyDateTime_GET_YEAR(value), PyDateTime_GET_MONTH(value),
                              PyDateTime_GET_DAY(value));
      Calendar('u', day * MS_PER_DAY +
                        Milliseconds(PyDateTime_DATE_GET_HOUR(value),
                                     PyDateTime_DATE_GET_MINUTE(value),
                                     PyDateTime_DATE_GET_SECOND(value),
                                     PyDateTime_DATE_GET_MICROSECOND(value)));
    } else if (type == PyDateTimeAPI->DateType) {
      Calendar('E', Day(PyDateTime_GET_YEAR(value), PyDateTime_GET_MONTH(value),
                        PyDateTime_GET_DAY(value)) * MS_PER_DAY);
    } else if (type == PyDateTimeAPI->TimeType) {
      // The zone of a time is ignored, as the pure writer does.
      Calendar('I', Milliseconds(PyDateTime_TIME_GET_HOUR(value),
                                 PyDateTime_TIME_GET_MINUTE(value),
                                 PyDateTime_TIME_GET_SECOND(value),
                                 PyDateTime_TIME_GET_MICROSECOND(value)));
    } else {
      return false;
    }
    return true;
  }

  // The Julian Day Number of a proleptic Gregorian date.
  static int64_t Day(int year, int month, int day) {
    static constexpr int DAYS_BEFORE_MONTH[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304,
                                                334};
    const int64_t before = year - 1;
    int64_t ordinal = before * 365 + before / 4 - before / 100 + before / 400 +
                      DAYS_BEFORE_MONTH[month - 1] + day;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month > 2 && leap) ++ordinal;
    return ordinal + JDN_OF_ORDINAL_0;
  }

  static int64_t Milliseconds(int hour, int minute, int second, int microsecond) {
    return ((int64_t(hour) * 60 + minute) * 60 + second) * 1000 + microsecond / 1000;
  }

  // 'e' and the decimal's text as it travels: reduced, fixed-point, '.' as
  // the point, a sign only when negative (also for a negative zero),
  // "NaN", "Infinity" and "-Infinity" for the special values. Read from the
  // decimal's own text (scientific notation or plain).
  bool Decimal(PyObject* value) {
    PyRef shown(PyObject_Str(value));
    if (!shown) return false;  // the caller reports the pending error
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(shown.Get(), &size);
    if (!text) return false;
    std::string_view rest(text, size_t(size));
    const bool negative = !rest.empty() && rest.front() == '-';
    if (negative) rest.remove_prefix(1);
    if (rest.empty()) return false;
    if (rest == "Infinity") {
      Special(negative ? "-Infinity" : "Infinity");
      return true;
    }
    if (rest.find("NaN") != std::string_view::npos) {  // NaN, sNaN with any payload
      Special("NaN");
      return true;
    }
    // Coefficient digits with the point's position, then the exponent.
    std::string digits;
    int64_t exponent = 0;
    size_t at = 0;
    bool point = false;
    for (; at < rest.size(); ++at) {
      const char c = rest[at];
      if (c >= '0' && c <= '9') {
        digits.push_back(c);
        if (point) --exponent;
      } else if (c == '.' && !point) {
        point = true;
      } else {
        break;
      }
    }
    if (at < rest.size()) {
      if (rest[at] != 'E' && rest[at] != 'e') return false;
      ++at;
      bool minus = false;
      if (at < rest.size() && (rest[at] == '+' || rest[at] == '-')) minus = rest[at++] == '-';
      int64_t shift = 0;
      if (at == rest.size()) return false;
      for (; at < rest.size(); ++at) {
        if (rest[at] < '0' || rest[at] > '9' || shift > (int64_t(1) << 40)) return false;
        shift = shift * 10 + (rest[at] - '0');
      }
      exponent += minus ? -shift : shift;
    }
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
      digits.assign(1, '0');
      exponent = 0;
    } else {
      digits.erase(0, first);
      const size_t last = digits.find_last_not_of('0');
      exponent += int64_t(digits.size() - 1 - last);
      digits.resize(last + 1);
    }
    if (exponent > MAX_DECIMAL_ZEROS || -exponent > MAX_DECIMAL_ZEROS) return false;
    Code('e');
    if (negative) Code('-');
    const std::string_view shownDigits(digits);
    if (exponent >= 0) {
      Append(shownDigits);
      Zeros(size_t(exponent));
    } else {
      const int64_t whole = int64_t(digits.size()) + exponent;
      if (whole > 0) {
        Append(shownDigits.substr(0, size_t(whole)));
        Code('.');
        Append(shownDigits.substr(size_t(whole)));
      } else {
        Append("0.");
        Zeros(size_t(-whole));
        Append(shownDigits);
      }
    }
    Code('\0');
    return true;
  }

  void Special(std::string_view text) {
    Code('e');
    Append(text);
    Code('\0');
  }

  std::string fOut;
  size_t fSize = 0;
};

PyObject* sqlite_decimal(PyObject*, PyObject* raw) {
  if (!PyBytes_Check(raw)) {
    PyErr_SetString(PyExc_TypeError, "_sqlite_decimal() takes bytes");
    return nullptr;
  }
  if (!FindDecimalType()) return nullptr;
  const std::string_view bytes(PyBytes_AS_STRING(raw), size_t(PyBytes_GET_SIZE(raw)));
  PyRef text(PyUnicode_DecodeUTF8(bytes.data(), Py_ssize_t(bytes.size()), "replace"));
  if (!text) return nullptr;
  PyRef value(CallOne(gDecimalType, text.Get()));
  if (!value) {
    if (!PyErr_ExceptionMatches(gInvalidOperation)) return nullptr;
    PyErr_Clear();
    return text.Release();
  }
  if (PlainNumber(bytes)) return value.Release();
  PyRef finite(PyObject_CallMethod(value.Get(), "is_finite", nullptr));
  if (!finite) return nullptr;
  if (finite.Get() == Py_True) return value.Release();
  return PyFloat_FromString(text.Get());
}

PyObject* flatten_rows(PyObject*, PyObject* rows) {
  if (!PyList_CheckExact(rows)) {
    PyErr_SetString(PyExc_TypeError, "_flatten_rows() takes a list of rows");
    return nullptr;
  }
  if (!FindDecimalType() || ImportDateTime() < 0) return nullptr;
  RowWriter writer;
  const Py_ssize_t count = PyList_GET_SIZE(rows);
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (!writer.Row(PyList_GET_ITEM(rows, i))) {
      if (PyErr_Occurred()) return nullptr;
      Py_RETURN_NONE;
    }
  }
  return PyBytes_FromStringAndSize(writer.Data(), Py_ssize_t(writer.Size()));
}

PyMethodDef sServerRowFunctions[] = {
    {"_flatten_rows", Method<flatten_rows>(), METH_O, doc_flatten_rows},
    {"_sqlite_decimal", Method<sqlite_decimal>(), METH_O, doc_sqlite_decimal},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int AddServerRowFunctions(PyObject* module) {
  return PyModule_AddFunctions(module, sServerRowFunctions);
}

}  // namespace DSX
