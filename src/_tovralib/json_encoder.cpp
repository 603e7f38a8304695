// The JSONEncoder type: streaming JSON output for scripts on the yajl
// generator. It knows Decimal and the date, datetime and time types, and may
// be subclassed.
//
// The encoder works with the interpreter lock held. It mirrors the nesting of
// the generator (which maps and arrays are open, whether a map waits for a
// value) so that a close that does not match what is open is refused before
// it reaches the generator: the generator itself would write invalid JSON, or
// lose track of its depth and read outside its own state.

#include <yajl/yajl_gen.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "decimal.h"
#include "docs.h"
#include "module.h"
#include "nupr/values/decimal.h"
#include "convert.h"

namespace DSX {
namespace {

struct OpenContainer {
  bool fMap;
  bool fAwaitValue;  // a map whose last item written was a key
};

struct JSONEncoderObject {
  PyObject_HEAD
  yajl_gen fHandle;
  std::string fEncoding;
  bool fPretty;
  bool fUTF8;                        // fEncoding is a name of UTF-8
  std::vector<OpenContainer> fOpen;  // what the generator has open, innermost last
};

JSONEncoderObject* AsEncoder(PyObject* object) {
  return reinterpret_cast<JSONEncoderObject*>(object);
}

// A generator with the pretty settings: beautified with one tab per level,
// or compact. Null when it cannot be allocated.
yajl_gen NewGenerator(bool pretty) {
  yajl_gen handle = yajl_gen_alloc(nullptr);
  if (!handle) return nullptr;
  yajl_gen_config(handle, yajl_gen_beautify, pretty ? 1 : 0);
  yajl_gen_config(handle, yajl_gen_indent_string, pretty ? "\t" : "");
  return handle;
}

// True for a successful generator call; otherwise raises JSONError with the
// text of the status.
bool CheckStatus(yajl_gen_status status) {
  switch (status) {
    case yajl_gen_status_ok:
      return true;
    case yajl_gen_keys_must_be_strings:
      RaiseJSONError("Expected string object as mapping key");
      return false;
    case yajl_max_depth_exceeded:
      RaiseJSONError("Maximum generation depth exceeded");
      return false;
    case yajl_gen_in_error_state:
      RaiseJSONError("Cannot write while in error state");
      return false;
    case yajl_gen_generation_complete:
      RaiseJSONError("A complete JSON document has been generated");
      return false;
    case yajl_gen_invalid_number:
      RaiseJSONError("Invalid number: infinity or NaN");
      return false;
    default:
      RaiseJSONError("Internal error");
      return false;
  }
}

// Records that one item (a key, a value or the opening of a container) was
// written at the current level.
void Advance(JSONEncoderObject* self) {
  if (!self->fOpen.empty() && self->fOpen.back().fMap) {
    self->fOpen.back().fAwaitValue = !self->fOpen.back().fAwaitValue;
  }
}

// One generator call for a scalar or a key: checks the status, then records
// the item.
bool Emit(JSONEncoderObject* self, yajl_gen_status status) {
  if (!CheckStatus(status)) return false;
  Advance(self);
  return true;
}

bool Open(JSONEncoderObject* self, bool map) {
  // The generator counts a level, and may write a separator, before it
  // refuses one too deep: it would then be out of step with the text and read
  // its state past the end. The open is refused here instead, untouched.
  if (self->fOpen.size() + 1 >= YAJL_MAX_DEPTH) return CheckStatus(yajl_max_depth_exceeded);
  // Room first: once the generator opened the container, recording it must
  // not fail.
  if (self->fOpen.size() == self->fOpen.capacity()) {
    self->fOpen.reserve(2 * self->fOpen.size() + 8);
  }
  const yajl_gen_status status =
      map ? yajl_gen_map_open(self->fHandle) : yajl_gen_array_open(self->fHandle);
  if (!Emit(self, status)) return false;
  self->fOpen.push_back(OpenContainer{map, false});
  return true;
}

bool Close(JSONEncoderObject* self, bool map) {
  if (self->fOpen.empty() || self->fOpen.back().fMap != map) {
    RaiseJSONError(map ? "end_map() without an open mapping" : "end_array() without an open array");
    return false;
  }
  if (map && self->fOpen.back().fAwaitValue) {
    RaiseJSONError("Expected a value for the last mapping key");
    return false;
  }
  const yajl_gen_status status =
      map ? yajl_gen_map_close(self->fHandle) : yajl_gen_array_close(self->fHandle);
  if (!CheckStatus(status)) return false;
  self->fOpen.pop_back();
  return true;
}

// Writes text that is already in the encoder's encoding.
bool EmitText(JSONEncoderObject* self, const char* bytes, size_t length) {
  return Emit(self,
              yajl_gen_string(self->fHandle, reinterpret_cast<const unsigned char*>(bytes), length));
}

bool EmitText(JSONEncoderObject* self, const std::string& text) {
  return EmitText(self, text.data(), text.size());
}

// Writes a str encoded with the encoder's encoding.
bool EmitUnicode(JSONEncoderObject* self, PyObject* text) {
  if (self->fUTF8) {
    Py_ssize_t length = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(text, &length);
    return bytes && EmitText(self, bytes, size_t(length));
  }
  PyRef encoded(PyUnicode_AsEncodedString(text, self->fEncoding.c_str(), nullptr));
  if (!encoded) return false;
  if (!PyBytes_Check(encoded.Get())) {
    PyErr_Format(PyExc_TypeError, "encoder %s returned %.100s instead of bytes",
                 self->fEncoding.c_str(), Py_TYPE(encoded.Get())->tp_name);
    return false;
  }
  return EmitText(self, PyBytes_AS_STRING(encoded.Get()), size_t(PyBytes_GET_SIZE(encoded.Get())));
}

// A number written as its text, which the generator takes as it is.
bool EmitNumber(JSONEncoderObject* self, const char* text, size_t length) {
  return Emit(self, yajl_gen_number(self->fHandle, text, length));
}

bool EmitInteger(JSONEncoderObject* self, long long value) {
  char text[24];
  const char* end = std::to_chars(text, text + sizeof text, value).ptr;
  return EmitNumber(self, text, size_t(end - text));
}

// The generator's own form of a double: its "%.20g" text in the "C" locale,
// with ".0" after a text of digits alone, so that it reads back as a number
// with a fraction. Written here, without the C library's locale-bound and
// much slower formatting; NaN and infinities are refused as the generator
// refuses them.
bool EmitDouble(JSONEncoderObject* self, double value) {
  if (!std::isfinite(value)) return CheckStatus(yajl_gen_invalid_number);
  char text[40];
  char* end = std::to_chars(text, text + sizeof text - 2, value, std::chars_format::general, 20).ptr;
  if (std::find_if(text, end, [](char c) { return c != '-' && (c < '0' || c > '9'); }) == end) {
    *end++ = '.';
    *end++ = '0';
  }
  return EmitNumber(self, text, size_t(end - text));
}

bool EmitDecimal(JSONEncoderObject* self, const CL_Decimal& value) {
  // The generator writes a number's text as it is given: Infinity and NaN
  // would make the document invalid, so they are refused as the generator
  // refuses non-finite doubles.
  if (!value.IsFinite()) return CheckStatus(yajl_gen_invalid_number);
  const std::string text = value.ToString(-1, false);
  return EmitNumber(self, text.data(), text.size());
}

// Date and time texts straight from the object's fields: year-month-day,
// hour:minute:second, and for datetimes ".000" for the milliseconds. The
// fields need no calendar conversion, so every date the interpreter can hold
// is written as it is.
void AppendNumber(std::string* out, int value, int width) {
  char digits[16];
  const int length = snprintf(digits, sizeof digits, "%0*d", width, value);
  out->append(digits, size_t(std::max(length, 0)));
}

std::string DateText(int year, int month, int day) {
  std::string text;
  AppendNumber(&text, year, 4);
  text += '-';
  AppendNumber(&text, month, 2);
  text += '-';
  AppendNumber(&text, day, 2);
  return text;
}

std::string DateText(PyObject* date) {
  return DateText(PyDateTime_GET_YEAR(date), PyDateTime_GET_MONTH(date),
                  PyDateTime_GET_DAY(date));
}

std::string ClockText(int hour, int minute, int second) {
  std::string text;
  AppendNumber(&text, hour, 2);
  text += ':';
  AppendNumber(&text, minute, 2);
  text += ':';
  AppendNumber(&text, second, 2);
  return text;
}

// A datetime as year-month-day hour:minute:second.000. A naive one is
// written as its fields (local wall-clock time, as the value model reads it).
// An aware one names an instant: it is written as the local wall-clock time
// of that instant, which a reader taking the text as local time turns back
// into the instant a request would carry. False with the error of its
// utcoffset() set, or the generator's.
bool EmitDateTime(JSONEncoderObject* self, PyObject* value) {
  CL_TimeStamp utc;
  bool aware;
  if (!DateTimeToUTC(value, &utc, &aware)) return false;
  if (!aware) {
    return EmitText(self, DateText(value) + ' ' +
                              ClockText(PyDateTime_DATE_GET_HOUR(value),
                                        PyDateTime_DATE_GET_MINUTE(value),
                                        PyDateTime_DATE_GET_SECOND(value)) +
                              ".000");
  }
  int day, month, year, hour, minute, second, msecs;
  utc.ToLocal().GetFields(&day, &month, &year, &hour, &minute, &second, &msecs);
  return EmitText(self, DateText(year, month, day) + ' ' + ClockText(hour, minute, second) +
                            ".000");
}

// What one top-level write needs to write the items of containers through
// the object's own write method.
struct WriteContext {
  JSONEncoderObject* fSelf;
  PyRef fWrite;       // the object's "write", looked up on first need
  bool fOwn = false;  // it is this type's own write: recurse here directly

  explicit WriteContext(JSONEncoderObject* self) : fSelf(self) {}
};

PyObject* encoder_write(PyObject* object, PyObject* args, PyObject* kwargs);
bool WriteValue(WriteContext* context, PyObject* value);

// Writes one item of a container through the object's write method, so that
// a subclass's override sees it.
bool WriteItem(WriteContext* context, PyObject* value) {
  if (!context->fWrite) {
    MODULE_STATE* state = GetState();
    if (!state || !state->fMethodWrite) {
      RaiseNoState();
      return false;
    }
    PyObject* self = reinterpret_cast<PyObject*>(context->fSelf);
    context->fWrite.Reset(PyObject_GetAttr(self, state->fMethodWrite));
    if (!context->fWrite) return false;
    PyObject* write = context->fWrite.Get();
    context->fOwn = PyCFunction_Check(write) && PyCFunction_GET_SELF(write) == self &&
                    PyCFunction_GET_FUNCTION(write) == Method<encoder_write>();
  }
  if (context->fOwn) return WriteValue(context, value);
  PyRef result(CallOne(context->fWrite.Get(), value));
  return bool(result);
}

bool WriteMap(WriteContext* context, PyObject* map) {
  JSONEncoderObject* self = context->fSelf;
  if (!Open(self, true)) return false;
  const Py_ssize_t size = PyDict_Size(map);
  Py_ssize_t position = 0;
  PyObject* borrowedKey;
  PyObject* borrowedValue;
  while (PyDict_Next(map, &position, &borrowedKey, &borrowedValue)) {
    // The write method may run script code that changes the map.
    PyRef key = PyRef::Borrow(borrowedKey);
    PyRef value = PyRef::Borrow(borrowedValue);
    if (!WriteValue(context, key.Get()) || !WriteItem(context, value.Get())) return false;
    if (PyDict_Size(map) != size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
      return false;
    }
  }
  return Close(self, true);
}

bool WriteArray(WriteContext* context, PyObject* sequence) {
  PyRef items(PySequence_Fast(sequence, "Expecting tuple or list"));
  if (!items) return false;
  if (!Open(context->fSelf, false)) return false;
  // The list may change while items are written: index it afresh each time.
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.Get()); ++i) {
    PyRef item = PyRef::Borrow(PySequence_Fast_GET_ITEM(items.Get(), i));
    if (!WriteItem(context, item.Get())) return false;
  }
  return Close(context->fSelf, false);
}

bool WriteContainer(WriteContext* context, PyObject* value, bool map) {
  RecursionGuard guard(" while encoding a JSON value");
  if (!guard.Entered()) return false;
  return map ? WriteMap(context, value) : WriteArray(context, value);
}

// The tests of the kinds of value are ordered by how often documents hold
// them; no object passes two of them, except that bool comes before int.
bool WriteValue(WriteContext* context, PyObject* value) {
  JSONEncoderObject* self = context->fSelf;
  if (PyUnicode_Check(value)) return EmitUnicode(self, value);
  if (value == Py_None) return Emit(self, yajl_gen_null(self->fHandle));
  if (PyBool_Check(value)) return Emit(self, yajl_gen_bool(self->fHandle, value == Py_True));
  if (PyLong_Check(value)) {
    const long long number = PyLong_AsLongLong(value);
    if (number == -1 && PyErr_Occurred()) return false;
    return EmitInteger(self, number);
  }
  if (PyFloat_Check(value)) return EmitDouble(self, PyFloat_AS_DOUBLE(value));
  if (PyDict_Check(value)) return WriteContainer(context, value, true);
  if (PyList_Check(value) || PyTuple_Check(value)) return WriteContainer(context, value, false);
  if (IsDecimal(value)) return EmitDecimal(self, DecimalValue(value));
  if (PyDateTime_Check(value)) return EmitDateTime(self, value);
  if (PyDate_Check(value)) return EmitText(self, DateText(value));
  if (PyTime_Check(value)) {
    return EmitText(self, ClockText(PyDateTime_TIME_GET_HOUR(value),
                                    PyDateTime_TIME_GET_MINUTE(value),
                                    PyDateTime_TIME_GET_SECOND(value)));
  }
  if (PyBytes_Check(value)) {
    PyRef text(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value), nullptr));
    return text && EmitUnicode(self, text.Get());
  }
  if (PySequence_Check(value)) return WriteContainer(context, value, false);
  PyErr_Format(PyExc_ValueError,
               "Unexpected type %s, expecting bool, int, long, float, Decimal, date, datetime or "
               "str/unicode object",
               Py_TYPE(value)->tp_name);
  return false;
}

// Raises MemoryError when the generator could not be created.
bool HasGenerator(JSONEncoderObject* self) {
  if (self->fHandle) return true;
  self->fHandle = NewGenerator(self->fPretty);
  if (self->fHandle) return true;
  PyErr_NoMemory();
  return false;
}

PyObject* encoder_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* object = NewInstance(type);
  if (!object) return nullptr;
  JSONEncoderObject* self = AsEncoder(object);
  new (&self->fEncoding) std::string("utf-8");
  new (&self->fOpen) std::vector<OpenContainer>();
  self->fPretty = true;
  self->fUTF8 = true;
  self->fHandle = NewGenerator(true);
  if (!self->fHandle) {
    Py_DECREF(object);
    return PyErr_NoMemory();
  }
  return object;
}

int encoder_init(PyObject* object, PyObject* args, PyObject*) {
  JSONEncoderObject* self = AsEncoder(object);
  std::string encoding;
  PyObject* pretty = Py_True;
  if (!PyArg_ParseTuple(args, "|O&O:JSONEncoder", ConvertString, &encoding, &pretty)) return -1;
  const int truth = PyObject_IsTrue(pretty);
  if (truth < 0) return -1;
  if (!encoding.empty()) {
    self->fEncoding = encoding;
    self->fUTF8 = IsUTF8Name(encoding);
  }
  self->fPretty = truth != 0;
  if (self->fHandle) {
    yajl_gen_config(self->fHandle, yajl_gen_beautify, self->fPretty ? 1 : 0);
    yajl_gen_config(self->fHandle, yajl_gen_indent_string, self->fPretty ? "\t" : "");
  }
  return 0;
}

void encoder_dealloc(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  JSONEncoderObject* self = AsEncoder(object);
  if (self->fHandle) yajl_gen_free(self->fHandle);
  self->fEncoding.~basic_string();
  self->fOpen.~vector();
  type->tp_free(object);
  Py_DECREF(type);
}

PyObject* encoder_write(PyObject* object, PyObject* args, PyObject*) {
  PyObject* value;
  if (!PyArg_ParseTuple(args, "O:write", &value)) return nullptr;
  JSONEncoderObject* self = AsEncoder(object);
  if (!HasGenerator(self)) return nullptr;
  WriteContext context(self);
  if (!WriteValue(&context, value)) return nullptr;
  Py_RETURN_NONE;
}

template <bool OPEN, bool MAP>
PyObject* encoder_structure(PyObject* object, PyObject* args, PyObject*) {
  if (PyTuple_GET_SIZE(args) != 0) {
    PyErr_Format(PyExc_TypeError, "function takes no arguments (%zd given)",
                 PyTuple_GET_SIZE(args));
    return nullptr;
  }
  JSONEncoderObject* self = AsEncoder(object);
  if (!HasGenerator(self)) return nullptr;
  if (!(OPEN ? Open(self, MAP) : Close(self, MAP))) return nullptr;
  Py_RETURN_NONE;
}

PyObject* encoder_generate(PyObject* object, PyObject* args, PyObject*) {
  if (!PyArg_ParseTuple(args, ":generate")) return nullptr;
  JSONEncoderObject* self = AsEncoder(object);
  if (!HasGenerator(self)) return nullptr;
  const unsigned char* buffer = nullptr;
  size_t length = 0;
  if (!CheckStatus(yajl_gen_get_buf(self->fHandle, &buffer, &length))) return nullptr;
  PyObject* text =
      PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buffer), Py_ssize_t(length));
  if (!text) return nullptr;
  yajl_gen_clear(self->fHandle);
  return text;
}

PyObject* encoder_reset(PyObject* object, PyObject* args, PyObject*) {
  if (!PyArg_ParseTuple(args, ":reset")) return nullptr;
  JSONEncoderObject* self = AsEncoder(object);
  if (self->fHandle) yajl_gen_free(self->fHandle);
  self->fHandle = nullptr;
  self->fOpen.clear();
  if (!HasGenerator(self)) return nullptr;
  Py_RETURN_NONE;
}

PyMethodDef sJSONEncoderMethods[] = {
    {"write", Method<encoder_write>(), KEYWORDS, doc_JSONEncoder_write},
    {"start_map", Method<encoder_structure<true, true>>(), KEYWORDS, doc_JSONEncoder_start_map},
    {"end_map", Method<encoder_structure<false, true>>(), KEYWORDS, doc_JSONEncoder_end_map},
    {"start_array", Method<encoder_structure<true, false>>(), KEYWORDS,
     doc_JSONEncoder_start_array},
    {"end_array", Method<encoder_structure<false, false>>(), KEYWORDS, doc_JSONEncoder_end_array},
    {"generate", Method<encoder_generate>(), KEYWORDS, doc_JSONEncoder_generate},
    {"reset", Method<encoder_reset>(), KEYWORDS, doc_JSONEncoder_reset},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot sJSONEncoderSlots[] = {
    {Py_tp_doc, const_cast<char*>(doc_JSONEncoder)},
    {Py_tp_new, Slot<encoder_new>()},
    {Py_tp_init, Slot<encoder_init>()},
    {Py_tp_dealloc, Slot<encoder_dealloc>()},
    {Py_tp_methods, sJSONEncoderMethods},
    {0, nullptr},
};

PyType_Spec sJSONEncoderSpec = {
    "_tovralib.JSONEncoder", sizeof(JSONEncoderObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, sJSONEncoderSlots,
};

PyTypeObject* sJSONEncoderType = nullptr;

}  // namespace

int SetupJSONEncoderType(PyObject* module) {
  sJSONEncoderType = AddType(module, "JSONEncoder", &sJSONEncoderSpec);
  return sJSONEncoderType ? 0 : -1;
}

}  // namespace DSX
