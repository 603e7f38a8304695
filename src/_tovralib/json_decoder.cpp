// The JSONDecoder type: a streaming JSON parser for scripts, which reports
// every item by calling a method on itself. It knows Decimal and the date,
// datetime and time types, and may be subclassed.
//
// The decoder never calls scripts from inside the parser. A piece of text is
// fed to the runtime's JSON reader (nupr/text/json_reader.h) in slices with
// the interpreter lock released; the reader records the items it sees, with
// numbers, dates and times already classified, and, once a slice is read,
// the recorded items are handed to the script methods with the lock held.
// The lock is thus taken once per slice rather than once per item, and the
// methods see the same calls in the same order, each with its own parse
// position. A method that raises ends the parse; the items after it are
// dropped.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "decimal.h"
#include "docs.h"
#include "module.h"
#include "nupr/text/json_reader.h"
#include "convert.h"

namespace DSX {
namespace {

// Input is handed to the reader in slices of this size; the items of one
// slice are delivered to the script methods together.
constexpr size_t SLICE_SIZE = 64 * 1024;

struct JSONDecoderObject {
  PyObject_HEAD
  CL_JSONReader fReader;
  std::string fEncoding;
  std::string fFileName;
  size_t fPosition;
  size_t fItemPosition;   // document offset of the item being delivered
  bool fBusy;             // parse or complete_parse is running
  bool fDelivering;       // a script method is being called for an item
  bool fFailed;           // the document failed: later pieces are refused
  std::string fError;     // what failed, and where
  size_t fErrorPosition;
};

JSONDecoderObject* AsDecoder(PyObject* object) {
  return reinterpret_cast<JSONDecoderObject*>(object);
}

// ---- Delivery to the script methods --------------------------------------

// "<string>, position 12: message", or the file name in place of "<string>".
void RaiseParseError(JSONDecoderObject* self, size_t position, const std::string& message) {
  std::string text = self->fFileName.empty() ? "<string>" : self->fFileName;
  text += ", position ";
  text += std::to_string(position);
  text += ": ";
  text += message;
  RaiseJSONError(text);
}

// Marks the document as failed: later pieces raise the same error until
// complete_parse ends the document.
void SetFailed(JSONDecoderObject* self, size_t position, const std::string& message) {
  self->fFailed = true;
  self->fErrorPosition = position;
  self->fError = message;
}

void Fail(JSONDecoderObject* self, size_t position, const std::string& message) {
  SetFailed(self, position, message);
  RaiseParseError(self, position, message);
}

constexpr const char* STOPPED_TEXT = "parse stopped by an exception in a callback method";

enum MethodIndex { METHOD_READ, METHOD_READ_KEY, METHOD_START_MAP, METHOD_END_MAP,
                   METHOD_START_ARRAY, METHOD_END_ARRAY, METHOD_COUNT };

template <int ARGUMENTS>
PyObject* decoder_nop(PyObject*, PyObject* args, PyObject*);

// The str objects of recent map keys, for one parse call: documents repeat
// their keys, and a key found here is neither decoded nor allocated again.
// Only ASCII keys are kept, so that their bytes are their characters.
class KeyCache {
 public:
  KeyCache() = default;
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;
  ~KeyCache() {
    for (PyObject* key : fKeys) Py_XDECREF(key);
  }

  // A new reference to the str of the UTF-8 `bytes`, or nullptr with the
  // decoding error set.
  PyObject* Get(const char* bytes, size_t length) {
    if (length > LONGEST) return PyUnicode_DecodeUTF8(bytes, Py_ssize_t(length), nullptr);
    size_t hash = length;
    for (size_t i = 0; i < length; ++i) hash = hash * 31 + static_cast<unsigned char>(bytes[i]);
    PyObject*& slot = fKeys[hash % SLOTS];
    if (slot && size_t(PyUnicode_GET_LENGTH(slot)) == length &&
        std::memcmp(PyUnicode_1BYTE_DATA(slot), bytes, length) == 0) {
      Py_INCREF(slot);
      return slot;
    }
    PyObject* key = PyUnicode_DecodeUTF8(bytes, Py_ssize_t(length), nullptr);
    if (key && PyUnicode_IS_ASCII(key)) {
      Py_INCREF(key);
      PyObject* previous = slot;
      slot = key;
      Py_XDECREF(previous);
    }
    return key;
  }

 private:
  static constexpr size_t LONGEST = 40;
  static constexpr size_t SLOTS = 64;
  PyObject* fKeys[SLOTS] = {};
};

// What one parse call keeps for its items: the decoder's methods, looked up
// once, and the str objects of recent keys.
class Callbacks {
 public:
  Callbacks() = default;
  Callbacks(const Callbacks&) = delete;
  Callbacks& operator=(const Callbacks&) = delete;
  ~Callbacks() {
    for (PyObject* method : fMethods) Py_XDECREF(method);
  }

  // Calls the method `index` with `argument` (none when null); false with
  // the method's exception set.
  bool Call(JSONDecoderObject* self, MODULE_STATE* state, MethodIndex index, PyObject* argument) {
    if (!fMethods[index] && !Lookup(self, state, index)) return false;
    if (fDefault[index]) return true;
#if PY_VERSION_HEX >= 0x03090000
    if (fFunction[index]) {
      // A script's method: its function, with the decoder before the
      // argument, spares making and unpacking a bound call per item.
      PyObject* arguments[2] = {reinterpret_cast<PyObject*>(self), argument};
      PyRef result(PyObject_Vectorcall(fFunction[index], arguments, argument ? 2 : 1, nullptr));
      return bool(result);
    }
#endif
    PyRef result(argument ? CallOne(fMethods[index], argument) : CallNone(fMethods[index]));
    return bool(result);
  }

  // A new reference to the str of a key's UTF-8 `bytes`, or nullptr with
  // the decoding error set.
  PyObject* Key(const char* bytes, size_t length) { return fKeys.Get(bytes, length); }

 private:
  bool Lookup(JSONDecoderObject* self, MODULE_STATE* state, MethodIndex index) {
    PyObject* const names[METHOD_COUNT] = {
        state->fMethodRead,    state->fMethodReadKey,    state->fMethodStartMap,
        state->fMethodEndMap,  state->fMethodStartArray, state->fMethodEndArray,
    };
    if (!names[index]) {
      RaiseNoState();
      return false;
    }
    PyObject* object = reinterpret_cast<PyObject*>(self);
    PyObject* method = PyObject_GetAttr(object, names[index]);
    if (!method) return false;
    // The type's own methods do nothing: skip calling them.
    fDefault[index] = PyCFunction_Check(method) && PyCFunction_GET_SELF(method) == object &&
                      (PyCFunction_GET_FUNCTION(method) == Method<decoder_nop<0>>() ||
                       PyCFunction_GET_FUNCTION(method) == Method<decoder_nop<1>>());
    // Held by the bound method.
    fFunction[index] = PyMethod_Check(method) && PyMethod_GET_SELF(method) == object
                           ? PyMethod_GET_FUNCTION(method)
                           : nullptr;
    fMethods[index] = method;
    return true;
  }

  PyObject* fMethods[METHOD_COUNT] = {};
  PyObject* fFunction[METHOD_COUNT] = {};
  bool fDefault[METHOD_COUNT] = {};
  KeyCache fKeys;
};

PyObject* DecodeText(JSONDecoderObject* self, const char* bytes, size_t length, bool utf8) {
  if (utf8) return PyUnicode_DecodeUTF8(bytes, Py_ssize_t(length), nullptr);
  return PyUnicode_Decode(bytes, Py_ssize_t(length), self->fEncoding.c_str(), nullptr);
}

// Calls the method for one recorded item; false with an exception set.
bool DeliverOne(JSONDecoderObject* self, MODULE_STATE* state, Callbacks* methods,
                const CL_JSONEvent& event, bool utf8) {
  CL_JSONReader& reader = self->fReader;
  PyRef value;
  switch (event.fKind) {
    case CL_JSON_NULL:
      return methods->Call(self, state, METHOD_READ, Py_None);
    case CL_JSON_TRUE:
      return methods->Call(self, state, METHOD_READ, Py_True);
    case CL_JSON_FALSE:
      return methods->Call(self, state, METHOD_READ, Py_False);
    case CL_JSON_INT:
      value.Reset(PyLong_FromLongLong(event.fInteger));
      break;
    case CL_JSON_DECIMAL:
      value.Reset(NewDecimal(std::move(reader.GetDecimal(event))));
      break;
    case CL_JSON_DATETIME:
      value.Reset(PyDateTime_FromDateAndTime(event.fClock.fYear, event.fClock.fMonth,
                                             event.fClock.fDay, event.fClock.fHour,
                                             event.fClock.fMinute, event.fClock.fSecond, 0));
      break;
    case CL_JSON_DATE:
      value.Reset(PyDate_FromDate(event.fClock.fYear, event.fClock.fMonth, event.fClock.fDay));
      break;
    case CL_JSON_TIME:
      value.Reset(PyTime_FromTime(event.fClock.fHour, event.fClock.fMinute,
                                  event.fClock.fSecond, 0));
      break;
    case CL_JSON_STRING: {
      const std::string_view text = reader.GetText(event);
      value.Reset(DecodeText(self, text.data(), text.size(), utf8));
      break;
    }
    case CL_JSON_KEY: {
      const std::string_view text = reader.GetText(event);
      value.Reset(methods->Key(text.data(), text.size()));
      if (!value) return false;
      return methods->Call(self, state, METHOD_READ_KEY, value.Get());
    }
    case CL_JSON_START_MAP:
      return methods->Call(self, state, METHOD_START_MAP, nullptr);
    case CL_JSON_END_MAP:
      return methods->Call(self, state, METHOD_END_MAP, nullptr);
    case CL_JSON_START_ARRAY:
      return methods->Call(self, state, METHOD_START_ARRAY, nullptr);
    case CL_JSON_END_ARRAY:
      return methods->Call(self, state, METHOD_END_ARRAY, nullptr);
  }
  if (!value) return false;
  return methods->Call(self, state, METHOD_READ, value.Get());
}

// Delivers the items the reader recorded, in order, with the interpreter
// lock held, then reports the reader's `status`. On the first failure the
// rest are dropped, the document is marked failed and false is returned
// with the exception set.
bool Deliver(JSONDecoderObject* self, Callbacks* methods, CL_Status status) {
  CL_JSONReader& reader = self->fReader;
  const std::vector<CL_JSONEvent>& events = reader.GetEvents();
  bool ok = true;
  if (!events.empty()) {
    MODULE_STATE* state = RequireState();
    if (!state) {
      SetFailed(self, events.front().fOffset, STOPPED_TEXT);
      reader.ClearEvents();
      return false;
    }
    const bool utf8 = IsUTF8Name(self->fEncoding);
    self->fDelivering = true;
    for (const CL_JSONEvent& event : events) {
      self->fItemPosition = event.fOffset;
      if (!DeliverOne(self, state, methods, event, utf8)) {
        if (!self->fFailed) SetFailed(self, event.fOffset, STOPPED_TEXT);
        ok = false;
        break;
      }
    }
    self->fDelivering = false;
  }
  reader.ClearEvents();
  if (!ok || status == CL_OK) return ok;
  if (status == CL_ERROR_NO_MEMORY) {
    SetFailed(self, reader.GetErrorOffset(), reader.GetError());
    PyErr_NoMemory();
  } else {
    Fail(self, reader.GetErrorOffset(), reader.GetError());
  }
  return false;
}

// One parse or complete_parse call. Begin() refuses a second caller while
// one runs (from a callback method or another thread); on every way out, a
// failed allocation that throws included, the decoder is left idle with the
// recorded items dropped.
class Work {
 public:
  explicit Work(JSONDecoderObject* self) : fSelf(self) {}
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  ~Work() {
    if (!fBegun) return;
    fSelf->fBusy = false;
    fSelf->fDelivering = false;
    fSelf->fReader.ClearEvents();
  }

  // False with an exception set.
  bool Begin() {
    if (fSelf->fBusy) {
      PyErr_SetString(PyExc_RuntimeError, "JSONDecoder is already parsing");
      return false;
    }
    fSelf->fBusy = true;
    fBegun = true;
    return true;
  }

 private:
  JSONDecoderObject* fSelf;
  bool fBegun = false;
};

// Ends the document: the next piece starts a new one at position 0.
void EndDocument(JSONDecoderObject* self) {
  self->fReader.Reset();
  self->fPosition = 0;
  self->fFailed = false;
  self->fError.clear();
  self->fErrorPosition = 0;
}

// ---- The type ---------------------------------------------------------------

PyObject* decoder_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* object = NewInstance(type);
  if (!object) return nullptr;
  JSONDecoderObject* self = AsDecoder(object);
  new (&self->fReader) CL_JSONReader();
  new (&self->fEncoding) std::string("utf-8");
  new (&self->fFileName) std::string();
  new (&self->fError) std::string();
  self->fPosition = 0;
  self->fItemPosition = 0;
  self->fBusy = false;
  self->fDelivering = false;
  self->fFailed = false;
  self->fErrorPosition = 0;
  return object;
}

int decoder_init(PyObject* object, PyObject* args, PyObject*) {
  JSONDecoderObject* self = AsDecoder(object);
  std::string encoding;
  std::string fileName;
  if (!PyArg_ParseTuple(args, "|O&O&:JSONDecoder", ConvertString, &encoding, ConvertString,
                        &fileName)) {
    return -1;
  }
  if (!encoding.empty()) self->fEncoding = encoding;
  self->fFileName = fileName;
  return 0;
}

void decoder_dealloc(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  JSONDecoderObject* self = AsDecoder(object);
  self->fReader.~CL_JSONReader();
  self->fEncoding.~basic_string();
  self->fFileName.~basic_string();
  self->fError.~basic_string();
  type->tp_free(object);
  Py_DECREF(type);
}

// The default of every callback method: takes its arguments and does
// nothing.
template <int ARGUMENTS>
PyObject* decoder_nop(PyObject*, PyObject* args, PyObject*) {
  if (PyTuple_GET_SIZE(args) != ARGUMENTS) {
    PyErr_Format(PyExc_TypeError, "expected %d argument(s), got %zd", ARGUMENTS,
                 PyTuple_GET_SIZE(args));
    return nullptr;
  }
  Py_RETURN_NONE;
}

// Feeds one piece to the reader in slices and delivers the items of each;
// false with an exception set.
bool ParsePiece(JSONDecoderObject* self, std::string_view text) {
  Callbacks methods;
  CL_JSONReader* reader = &self->fReader;
  for (size_t start = 0; start < text.size(); start += SLICE_SIZE) {
    const char* slice = text.data() + start;
    const size_t length = std::min(SLICE_SIZE, text.size() - start);
    const CL_Status status = WithoutGIL([=] { return reader->Feed(slice, length); });
    if (!Deliver(self, &methods, status)) return false;
  }
  return true;
}

PyObject* decoder_parse(PyObject* object, PyObject* args, PyObject*) {
  JSONDecoderObject* self = AsDecoder(object);
  PyObject* argument;
  if (!PyArg_ParseTuple(args, "O:parse", &argument)) return nullptr;
  // The text is taken whole (a zero byte is the parser's to refuse) and read
  // in place: the argument tuple keeps it alive, and bytes and str do not
  // change.
  std::string_view text;
  if (!TextBytes(argument, &text)) return nullptr;
  Work work(self);
  if (!work.Begin()) return nullptr;
  if (self->fFailed) {
    RaiseParseError(self, self->fErrorPosition, self->fError);
    return nullptr;
  }
  PyRef keepAlive = PyRef::Borrow(object);
  try {
    if (!ParsePiece(self, text)) return nullptr;
  } catch (const std::bad_alloc&) {
    // Items of the piece are lost: the document cannot go on.
    SetFailed(self, self->fPosition, "out of memory");
    throw;
  }
  self->fPosition += text.size();
  Py_RETURN_NONE;
}

// Ends the document; false with an exception set.
bool CompleteDocument(JSONDecoderObject* self) {
  if (self->fFailed) {
    RaiseParseError(self, self->fErrorPosition, self->fError);
    return false;
  }
  Callbacks methods;
  CL_JSONReader* reader = &self->fReader;
  const CL_Status status = WithoutGIL([reader] { return reader->Complete(); });
  return Deliver(self, &methods, status);
}

PyObject* decoder_complete_parse(PyObject* object, PyObject* args, PyObject*) {
  if (!PyArg_ParseTuple(args, ":complete_parse")) return nullptr;
  JSONDecoderObject* self = AsDecoder(object);
  Work work(self);
  if (!work.Begin()) return nullptr;
  PyRef keepAlive = PyRef::Borrow(object);
  bool ok = false;
  try {
    ok = CompleteDocument(self);
  } catch (const std::bad_alloc&) {
    EndDocument(self);
    throw;
  }
  EndDocument(self);
  if (!ok) return nullptr;
  Py_RETURN_NONE;
}

PyObject* decoder_set_filename(PyObject* object, PyObject* args, PyObject*) {
  std::string fileName;
  if (!PyArg_ParseTuple(args, "O&:set_filename", ConvertString, &fileName)) return nullptr;
  AsDecoder(object)->fFileName = fileName;
  Py_RETURN_NONE;
}

PyObject* decoder_get_parse_position(PyObject* object, PyObject* args, PyObject*) {
  if (!PyArg_ParseTuple(args, ":get_parse_position")) return nullptr;
  const JSONDecoderObject* self = AsDecoder(object);
  // Between parse calls this is the count of bytes accepted so far.
  const size_t position = self->fDelivering ? self->fItemPosition : self->fPosition;
  return PyLong_FromSize_t(position);
}

PyMethodDef sJSONDecoderMethods[] = {
    {"read", Method<decoder_nop<1>>(), KEYWORDS, doc_JSONDecoder_read},
    {"read_key", Method<decoder_nop<1>>(), KEYWORDS, doc_JSONDecoder_read_key},
    {"start_map", Method<decoder_nop<0>>(), KEYWORDS, doc_JSONDecoder_start_map},
    {"end_map", Method<decoder_nop<0>>(), KEYWORDS, doc_JSONDecoder_end_map},
    {"start_array", Method<decoder_nop<0>>(), KEYWORDS, doc_JSONDecoder_start_array},
    {"end_array", Method<decoder_nop<0>>(), KEYWORDS, doc_JSONDecoder_end_array},
    {"parse", Method<decoder_parse>(), KEYWORDS, doc_JSONDecoder_parse},
    {"complete_parse", Method<decoder_complete_parse>(), KEYWORDS,
     doc_JSONDecoder_complete_parse},
    {"set_filename", Method<decoder_set_filename>(), KEYWORDS, doc_JSONDecoder_set_filename},
    {"get_parse_position", Method<decoder_get_parse_position>(), KEYWORDS,
     doc_JSONDecoder_get_parse_position},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot sJSONDecoderSlots[] = {
    {Py_tp_doc, const_cast<char*>(doc_JSONDecoder)},
    {Py_tp_new, Slot<decoder_new>()},
    {Py_tp_init, Slot<decoder_init>()},
    {Py_tp_dealloc, Slot<decoder_dealloc>()},
    {Py_tp_methods, sJSONDecoderMethods},
    {0, nullptr},
};

PyType_Spec sJSONDecoderSpec = {
    "_tovralib.JSONDecoder", sizeof(JSONDecoderObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, sJSONDecoderSlots,
};

PyTypeObject* sJSONDecoderType = nullptr;

}  // namespace

int SetupJSONDecoderType(PyObject* module) {
  sJSONDecoderType = AddType(module, "JSONDecoder", &sJSONDecoderSpec);
  return sJSONDecoderType ? 0 : -1;
}

}  // namespace DSX
