// Script values to runtime values and back.

#include "convert.h"

#include <cstring>
#include <memory>
#include <string_view>

#include "decimal.h"
#include "module.h"
#include "nupr/values/entry.h"
#include "nupr/values/timestamp.h"

namespace DSX {
namespace {

// ---- Script values to the value model ---------------------------------------

// The text a script object shows: str(object), or repr(object) when str()
// fails or gives text that cannot be encoded. Returns the str holding the
// UTF-8 in *utf8, or an empty reference (errors cleared) when neither works.
PyRef DisplayText(PyObject* object, std::string_view* utf8) {
  for (PyObject* (*show)(PyObject*) : {PyObject_Str, PyObject_Repr}) {
    PyRef text(show(object));
    Py_ssize_t size = 0;
    const char* bytes = text ? PyUnicode_AsUTF8AndSize(text.Get(), &size) : nullptr;
    if (bytes) {
      *utf8 = std::string_view(bytes, size_t(size));
      return text;
    }
    PyErr_Clear();
  }
  return PyRef();
}

// Stores a copy of `size` bytes in `entry` as a blob. False with
// OverflowError set when they exceed what a blob holds, or MemoryError.
bool SetBlob(CLU_Entry* entry, const void* data, size_t size) {
  if (size > CL_Blob::MAX_SIZE) {
    PyErr_SetString(PyExc_OverflowError, "bytes too large for a blob");
    return false;
  }
  CL_Blob blob(data, uint32_t(size));
  if (blob.GetSize() != size) {
    PyErr_NoMemory();
    return false;
  }
  entry->Set(blob);
  return true;
}

// Stores a copy of the bytes of `object`'s buffer in `entry` as a blob;
// views that are not contiguous are gathered in C order. Returns 1 when
// stored; 0 (error cleared) when the object gives no buffer; -1 with the
// error of SetBlob set.
int BufferToBlob(PyObject* object, CLU_Entry* entry) {
  Py_buffer view;
  if (PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) < 0) {
    PyErr_Clear();
    if (PyObject_GetBuffer(object, &view, PyBUF_FULL_RO) < 0) {
      PyErr_Clear();
      return 0;
    }
  }
  const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> release(&view, PyBuffer_Release);
  if (PyBuffer_IsContiguous(&view, 'C') || uint64_t(view.len) > CL_Blob::MAX_SIZE) {
    return SetBlob(entry, view.buf, size_t(view.len)) ? 1 : -1;
  }
  // Strided views are gathered into one contiguous copy first.
  const std::unique_ptr<void, void (*)(void*)> gathered(PyMem_Malloc(size_t(view.len)),
                                                        PyMem_Free);
  if (!gathered) {
    PyErr_NoMemory();
    return -1;
  }
  if (PyBuffer_ToContiguous(gathered.get(), &view, view.len, 'C') < 0) {
    PyErr_Clear();
    return 0;
  }
  return SetBlob(entry, gathered.get(), size_t(view.len)) ? 1 : -1;
}

// The offset from UTC of a datetime, in milliseconds east, in *offset;
// *aware is false for a naive one (no tzinfo, or one whose utcoffset() says
// None). False with the interpreter's error set when utcoffset() fails.
bool UTCOffset(PyObject* datetime, bool* aware, int64_t* offset) {
  *aware = false;
#if PY_VERSION_HEX >= 0x030A0000
  if (PyDateTime_DATE_GET_TZINFO(datetime) == Py_None) return true;
#else
  if (!_PyDateTime_HAS_TZINFO(datetime)) return true;
#endif
  PyRef delta(PyObject_CallMethod(datetime, "utcoffset", nullptr));
  if (!delta) return false;
  if (delta.Get() == Py_None) return true;
  if (!PyDelta_Check(delta.Get())) {
    PyErr_SetString(PyExc_TypeError, "utcoffset() must return a timedelta or None");
    return false;
  }
  *aware = true;
  *offset = int64_t(PyDateTime_DELTA_GET_DAYS(delta.Get())) * 86400000 +
            int64_t(PyDateTime_DELTA_GET_SECONDS(delta.Get())) * 1000 +
            PyDateTime_DELTA_GET_MICROSECONDS(delta.Get()) / 1000;
  return true;
}

}  // namespace

// An aware datetime names its own instant: its fields less its offset. A
// naive one is local wall-clock time, whose zone offset is the one at that
// instant, which the fields read as UTC only approximate: the offset at that
// first estimate settles the hours next to a change of summer time (a time
// the change skips comes out an hour earlier or later).
bool DateTimeToUTC(PyObject* datetime, CL_TimeStamp* utc, bool* aware) {
  int64_t offset = 0;
  if (!UTCOffset(datetime, aware, &offset)) return false;
  const CL_TimeStamp fields(PyDateTime_GET_DAY(datetime), PyDateTime_GET_MONTH(datetime),
                            PyDateTime_GET_YEAR(datetime), PyDateTime_DATE_GET_HOUR(datetime),
                            PyDateTime_DATE_GET_MINUTE(datetime),
                            PyDateTime_DATE_GET_SECOND(datetime),
                            PyDateTime_DATE_GET_MICROSECOND(datetime) / 1000);
  if (*aware) {
    *utc = CL_TimeStamp(fields.ToRaw() - offset);
  } else {
    const CL_TimeStamp estimate(fields.ToRaw() + fields.GetTimeZoneOffset());
    *utc = CL_TimeStamp(fields.ToRaw() + estimate.GetTimeZoneOffset());
  }
  return true;
}

namespace {

// Stores a datetime as the UTC instant it names. False with the error of
// utcoffset() set.
bool SetTimeStamp(PyObject* object, CLU_Entry* entry) {
  CL_TimeStamp utc;
  bool aware;
  if (!DateTimeToUTC(object, &utc, &aware)) {
    entry->Set(CLU_Null);
    return false;
  }
  entry->Set(utc);
  return true;
}

// Replaces the entry's value by the conversion of `object` (the first test
// that matches decides, see convert.h). Returns false with the interpreter's
// error set when the value could not be converted; the entry then holds -1
// for an int beyond 64 bits, null for a text that cannot be encoded, or the
// part of a container converted so far.
bool Entry_FromPy(PyObject* object, CLU_Entry* entry) {
  if (object == Py_None) {
    entry->Set(CLU_Null);
    return true;
  }
  if (PyBool_Check(object)) {
    entry->Set(object == Py_True);
    return true;
  }
  if (PyLong_Check(object)) {
    const long long value = PyLong_AsLongLong(object);
    entry->Set(int64_t(value));
    return value != -1 || !PyErr_Occurred();
  }
  if (IsDecimal(object)) {
    entry->Set(DecimalValue(object));
    return true;
  }
  if (PyFloat_Check(object)) {
    entry->Set(PyFloat_AS_DOUBLE(object));
    return true;
  }
  if (PyDateTime_Check(object)) return SetTimeStamp(object, entry);
  if (PyDate_Check(object)) {
    entry->Set(CL_Date(PyDateTime_GET_DAY(object), PyDateTime_GET_MONTH(object),
                       PyDateTime_GET_YEAR(object)));
    return true;
  }
  if (PyTime_Check(object)) {
    const int32_t msecs = PyDateTime_TIME_GET_HOUR(object) * 3600000 +
                          PyDateTime_TIME_GET_MINUTE(object) * 60000 +
                          PyDateTime_TIME_GET_SECOND(object) * 1000 +
                          PyDateTime_TIME_GET_MICROSECOND(object) / 1000;
    entry->Set(CL_Time::FromRaw(msecs % CL_Time::MSECS_PER_DAY));
    return true;
  }
  if (PyBytes_Check(object)) {
    return SetBlob(entry, PyBytes_AS_STRING(object), size_t(PyBytes_GET_SIZE(object)));
  }
  if (PyUnicode_Check(object)) {
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(object, &size);
    if (!bytes) {
      entry->Set(CLU_Null);
      return false;
    }
    entry->Set(std::string_view(bytes, size_t(size)));
    return true;
  }
  if (PyList_Check(object) || PyTuple_Check(object)) {
    entry->Set(CLU_List());
    return List_FromPy(object, entry->List());
  }
  if (PyDict_Check(object)) {
    entry->Set(CLU_Table());
    return Table_FromPy(object, entry->Table());
  }
  if (PyObject_CheckBuffer(object)) {
    if (const int stored = BufferToBlob(object, entry)) return stored > 0;
  }
  std::string_view utf8;
  PyRef text = DisplayText(object, &utf8);
  if (text) {
    entry->Set(utf8);
  } else {
    entry->Set(CLU_Null);
  }
  return true;
}

}  // namespace

// ---- The value model to script values ---------------------------------------

namespace {

// Raw counts of 1 January of the years 1900 and 10000: dates and timestamps
// that scripts receive lie between them.
int64_t FirstScriptDay() {
  static const int64_t raw = CL_Date(1, 1, 1900).ToRaw();
  return raw;
}

int64_t EndOfScriptDays() {
  static const int64_t raw = CL_Date(1, 1, 10000).ToRaw();
  return raw;
}

bool InScriptYears(int64_t raw) { return raw >= FirstScriptDay() && raw < EndOfScriptDays(); }

}  // namespace

PyObject* DateFromCLU(const CL_Date& date) {
  if (!InScriptYears(date.ToRaw())) Py_RETURN_NONE;
  int day, month, year;
  date.GetFields(&day, &month, &year, nullptr, nullptr, nullptr, nullptr);
  return PyDate_FromDate(year, month, day);
}

PyObject* TimeFromCLU(const CL_Time& time) {
  // -1 is the invalid time; other values outside the day come only from
  // foreign data and have no script form either.
  const int32_t raw = time.ToRaw();
  if (raw < 0 || raw >= CL_Time::MSECS_PER_DAY) Py_RETURN_NONE;
  return PyTime_FromTime(time.GetHour(), time.GetMin(), time.GetSec(), time.GetMSecs() * 1000);
}

PyObject* TimeStampFromCLU(const CL_TimeStamp& utc) {
  if (!InScriptYears(utc.ToRaw())) Py_RETURN_NONE;
  const CL_TimeStamp local(utc.ToRaw() - utc.GetTimeZoneOffset());
  // East of UTC the last hours of the year 9999 are already past what a
  // datetime holds.
  if (local.ToRaw() >= EndOfScriptDays()) Py_RETURN_NONE;
  int day, month, year, hour, minute, second, msecs;
  local.GetFields(&day, &month, &year, &hour, &minute, &second, &msecs);
  return PyDateTime_FromDateAndTime(year, month, day, hour, minute, second, msecs * 1000);
}

namespace {

bool IsASCII(std::string_view text) {
  const char* at = text.data();
  const char* end = at + text.size();
  uint64_t high = 0;
  for (; end - at >= 8; at += 8) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    high |= word;
  }
  for (; at < end; ++at) high |= uint8_t(*at);
  return (high & 0x8080808080808080ull) == 0;
}

}  // namespace

PyObject* TextFromCLU(std::string_view text) {
  // Most texts of a reply are ASCII: their bytes are the text's own, copied
  // into it at once without the decoder's general path. (The empty text and
  // single characters go through the decoder, which shares them.)
  if (text.size() > 1 && IsASCII(text)) {
    PyObject* made = PyUnicode_New(Py_ssize_t(text.size()), 127);
    if (made) std::memcpy(PyUnicode_1BYTE_DATA(made), text.data(), text.size());
    return made;
  }
  return PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "replace");
}

PyObject* DecimalFromCLU(CL_Decimal&& value) {
  if (!DecimalType()) return RaiseNoState();
  return NewDecimal(std::move(value));
}

namespace {

// A new reference to the script form of `entry`, or nullptr with the
// interpreter's error set.
PyObject* Entry_FromCLU(const CLU_Entry& entry) {
  switch (entry.GetType()) {
    case CLU_BOOL:
      return PyBool_FromLong(entry.Bool());
    case CLU_INTEGER:
      return PyLong_FromLongLong(entry.Integer());
    case CLU_DECIMAL:
      return DecimalFromCLU(CL_Decimal(entry.Decimal()));
    case CLU_FLOAT:
      return PyFloat_FromDouble(entry.Float());
    case CLU_TEXT:
      // String() on an entry that holds text only reads it; the const form
      // would copy the text.
      return TextFromCLU(const_cast<CLU_Entry&>(entry).String());
    case CLU_BLOB: {
      const CL_Blob* blob = entry.Blob();
      if (blob->GetSize() == 0) return PyBytes_FromStringAndSize(nullptr, 0);
      return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(blob->GetData()),
                                       Py_ssize_t(blob->GetSize()));
    }
    case CLU_DATE:
      return DateFromCLU(entry.Date());
    case CLU_TIME:
      return TimeFromCLU(entry.Time());
    case CLU_TIMESTAMP:
      return TimeStampFromCLU(entry.TimeStamp());
    case CLU_LIST:
      return List_FromCLU(entry.List());
    case CLU_TABLE:
      return Table_FromCLU(entry.Table());
    default:
      Py_RETURN_NONE;
  }
}

}  // namespace

bool List_FromPy(PyObject* object, CLU_List* list) {
  list->Clear();
  if (PyTuple_Check(object)) {
    RecursionGuard guard(" while converting a tuple");
    if (!guard.Entered()) return false;
    // The tuple, held by the caller, holds its items.
    const Py_ssize_t count = PyTuple_GET_SIZE(object);
    list->SetCapacity(uint32_t(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
      CLU_Entry entry;
      const bool converted = Entry_FromPy(PyTuple_GET_ITEM(object, i), &entry);
      list->Append(std::move(entry));
      if (!converted) return false;
    }
    return true;
  }
  if (!PyList_Check(object)) return true;
  RecursionGuard guard(" while converting a list");
  if (!guard.Entered()) return false;
  list->SetCapacity(uint32_t(PyList_GET_SIZE(object)));
  // str() of an item may run script code that changes the list: hold the
  // item and read the size again each time.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(object); ++i) {
    PyRef item = PyRef::Borrow(PyList_GET_ITEM(object, i));
    CLU_Entry entry;
    const bool converted = Entry_FromPy(item.Get(), &entry);
    list->Append(std::move(entry));
    if (!converted) return false;
  }
  return true;
}

bool Table_FromPy(PyObject* object, CLU_Table* table) {
  table->Clear();
  if (!PyDict_Check(object)) return true;
  RecursionGuard guard(" while converting a dict");
  if (!guard.Entered()) return false;
  table->SetCapacity(uint32_t(PyDict_GET_SIZE(object)));
  Py_ssize_t position = 0;
  PyObject* borrowedKey;
  PyObject* borrowedValue;
  while (PyDict_Next(object, &position, &borrowedKey, &borrowedValue)) {
    // str() of a value may run script code that changes the dict.
    PyRef key = PyRef::Borrow(borrowedKey);
    PyRef value = PyRef::Borrow(borrowedValue);
    if (PyBytes_Check(key.Get())) {
      const char* bytes = PyBytes_AS_STRING(key.Get());
      const std::string_view name(bytes, strnlen(bytes, size_t(PyBytes_GET_SIZE(key.Get()))));
      if (!Entry_FromPy(value.Get(), table->Prepare(name, CLU_NULL))) return false;
    } else if (PyUnicode_Check(key.Get())) {
      Py_ssize_t size = 0;
      const char* bytes = PyUnicode_AsUTF8AndSize(key.Get(), &size);
      if (!bytes) return false;
      const std::string_view name(bytes, size_t(size));
      if (!Entry_FromPy(value.Get(), table->Prepare(name, CLU_NULL))) return false;
    } else {
      // The value is kept under the key's text so that what was sent can be
      // told, but the dictionary is refused.
      std::string_view name;
      if (PyRef text = DisplayText(key.Get(), &name)) {
        Entry_FromPy(value.Get(), table->Prepare(name, CLU_NULL));
      }
      PyErr_SetString(PyExc_ValueError, NOT_TEXT_MESSAGE);
      return false;
    }
  }
  return true;
}

PyObject* List_FromCLU(const CLU_List* list) {
  const Py_ssize_t count = list ? list->Count() : 0;
  PyRef result(PyList_New(count));
  if (!result || count == 0) return result.Release();
  RecursionGuard guard(" while converting a list");
  if (!guard.Entered()) return nullptr;
  Py_ssize_t i = 0;
  for (const CLU_Entry& entry : *list) {
    PyObject* item = Entry_FromCLU(entry);
    if (!item) return nullptr;
    PyList_SET_ITEM(result.Get(), i++, item);
  }
  return result.Release();
}

PyObject* Table_FromCLU(const CLU_Table* table) {
  PyRef result(PyDict_New());
  if (!result || !table || table->Empty()) return result.Release();
  RecursionGuard guard(" while converting a table");
  if (!guard.Entered()) return nullptr;
  for (const auto& it : *table) {
    PyRef key(TextFromCLU(it.key()));
    if (!key) return nullptr;
    PyRef value(Entry_FromCLU(it.value()));
    if (!value || PyDict_SetItem(result.Get(), key.Get(), value.Get()) < 0) return nullptr;
  }
  return result.Release();
}

bool UnicodeToUTF8(PyObject* text, std::string* out) {
  Py_ssize_t size = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(text, &size);
  if (!bytes) return false;
  out->assign(bytes, size_t(size));
  return true;
}

bool TextBytes(PyObject* object, std::string_view* out) {
  if (PyBytes_Check(object)) {
    *out = std::string_view(PyBytes_AS_STRING(object), size_t(PyBytes_GET_SIZE(object)));
    return true;
  }
  if (PyUnicode_Check(object)) {
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(object, &size);
    if (!bytes) return false;
    *out = std::string_view(bytes, size_t(size));
    return true;
  }
  PyErr_SetString(PyExc_ValueError, NOT_TEXT_MESSAGE);
  return false;
}

bool IsUTF8Name(const std::string& name) {
  std::string folded;
  for (char c : name) {
    if (c == '_') c = '-';
    folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return folded == "utf-8" || folded == "utf8";
}

int ConvertString(PyObject* object, void* out) {
  std::string* text = static_cast<std::string*>(out);
  if (PyBytes_Check(object)) {
    const char* bytes = PyBytes_AS_STRING(object);
    text->assign(bytes, strnlen(bytes, size_t(PyBytes_GET_SIZE(object))));
    return 1;
  }
  if (PyUnicode_Check(object)) return UnicodeToUTF8(object, text) ? 1 : 0;
  PyErr_SetString(PyExc_ValueError, NOT_TEXT_MESSAGE);
  return 0;
}

}  // namespace DSX
