// The binary form of values read straight into script objects.

#include "flat_objects.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "nupr/values/blob.h"
#include "nupr/values/flatten_reader.h"
#include "nupr/values/flatten_scan.h"
#include "nupr/values/list.h"
#include "nupr/values/table.h"
#include "convert.h"

namespace DSX {
namespace {

// The sink of CLU_FlatReader that makes script objects. A slot is an owned
// reference, null until the reader stores a value in it. Each operation
// returns false with the interpreter's error set, except a table that meets
// a key twice, which stops the reader with Redo() true and no error.
class ObjectSink {
 public:
  using Entry = PyObject*;
  using List = PyObject*;
  using Table = PyObject*;

  // `size`: the bytes to read, which bound how many texts there can be.
  // `top`, when given, also gets the outermost table's own values as
  // CLU_ScanTable reads them (lists and tables left empty).
  explicit ObjectSink(uint32_t size, CLU_Table* top = nullptr) : fTop(top) {
    fTextSlots = size < CACHE_FROM ? 0 : 64;
    while (fTextSlots != 0 && fTextSlots < MAX_TEXT_SLOTS && fTextSlots * 64 < size) {
      fTextSlots *= 2;
    }
  }
  ObjectSink(const ObjectSink&) = delete;
  ObjectSink& operator=(const ObjectSink&) = delete;
  ~ObjectSink() {
    if (!fTexts) return;
    for (uint32_t i = 0; i < fTextSlots; ++i) Py_XDECREF(fTexts[i].fText);
  }

  bool Redo() const { return fRedo; }

  bool Null(PyObject*& slot) {
    Note(CLU_Null);
    return Keep(slot, Py_None);
  }
  bool Bool(PyObject*& slot, bool value) {
    Note(value);
    return Keep(slot, value ? Py_True : Py_False);
  }
  bool Integer(PyObject*& slot, int64_t value) {
    Note(value);
    return Made(slot, PyLong_FromLongLong(value));
  }
  bool Float(PyObject*& slot, double value) {
    Note(value);
    return Made(slot, PyFloat_FromDouble(value));
  }
  bool Decimal(PyObject*& slot, CL_Decimal&& value) {
    Note(value);
    return Made(slot, DecimalFromCLU(std::move(value)));
  }
  bool TimeStamp(PyObject*& slot, const CL_TimeStamp& value) {
    Note(value);
    return Made(slot, TimeStampFromCLU(value));
  }
  bool Date(PyObject*& slot, const CL_Date& value) {
    Note(value);
    return Made(slot, DateFromCLU(value));
  }
  bool Time(PyObject*& slot, const CL_Time& value) {
    Note(value);
    return Made(slot, TimeFromCLU(value));
  }
  bool Text(PyObject*& slot, std::string_view text) {
    Note(text);
    return Made(slot, Text(text));
  }
  bool Blob(PyObject*& slot, const uint8_t* data, uint32_t size) {
    if (AtTop()) fTopValue.Set(CL_Blob(data, size, true)).Blob()->Rewind();
    return Made(slot, PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data),
                                                Py_ssize_t(size)));
  }
  // A container is made in its slot when its count is known.
  PyObject*& ListIn(PyObject*& slot) {
    if (AtTop()) fTopValue.Set(CLU_List());
    return slot;
  }
  PyObject*& TableIn(PyObject*& slot) {
    if (AtTop()) fTopValue.Set(CLU_Table());
    return slot;
  }

  // Counts the containers open while one is filled: the outermost's own
  // values are read at depth 1.
  class Depth {
   public:
    explicit Depth(ObjectSink& sink) : fSink(sink) { ++fSink.fDepth; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
    ~Depth() { --fSink.fDepth; }

   private:
    ObjectSink& fSink;
  };

  // Containers that are not empty count one level of the interpreter's
  // recursion limit each, as the conversion from the value model does.
  class Level {
   public:
    Level(uint32_t count, const char* where)
        : fEntered(count == 0 || Py_EnterRecursiveCall(where) == 0), fCounted(count != 0) {}
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    ~Level() {
      if (fEntered && fCounted) Py_LeaveRecursiveCall();
    }
    bool Entered() const { return fEntered; }

   private:
    bool fEntered;
    bool fCounted;
  };

  // The elements go straight into the list's own slots, which PyList_New
  // leaves null; a list dropped half filled releases what it holds.
  class ListFill {
   public:
    ListFill(ObjectSink& sink, PyObject*& list, uint32_t count, uint32_t)
        : fDepth(sink), fLevel(count, " while converting a list") {
      list = PyList_New(Py_ssize_t(count));
      if (list) fItems = PySequence_Fast_ITEMS(list);  // null for an empty list
      fMade = list != nullptr;
    }
    bool Ready() const { return fMade && fLevel.Entered(); }
    PyObject*& Slot() { return fItems[fNext]; }
    bool Store() {
      ++fNext;
      return true;
    }

   private:
    Depth fDepth;
    Level fLevel;
    PyObject** fItems = nullptr;
    uint32_t fNext = 0;
    bool fMade;
  };

  class TableFill {
   public:
    TableFill(ObjectSink& sink, PyObject*& dict, uint32_t count, uint32_t)
        : fSink(sink), fDepth(sink), fLevel(count, " while converting a table") {
      dict = PyDict_New();
      fDict = dict;
    }
    TableFill(const TableFill&) = delete;
    TableFill& operator=(const TableFill&) = delete;
    ~TableFill() { Py_XDECREF(fValue); }
    bool Ready() const { return fDict && fLevel.Entered(); }
    PyObject*& Slot() { return fValue; }
    bool Store(std::string_view name) {
      PyRef value(std::exchange(fValue, nullptr));
      if (!value) return true;  // the entry failed: the reader stops
      PyRef key(fSink.Text(name));
      if (!key) return false;
      const Py_ssize_t before = PyDict_GET_SIZE(fDict);
      if (PyDict_SetItem(fDict, key.Get(), value.Get()) < 0) return false;
      if (PyDict_GET_SIZE(fDict) == before) {
        // Which value wins depends on the keys' bytes, which the dict no
        // longer has: the value model decides.
        fSink.fRedo = true;
        return false;
      }
      if (fSink.AtTop()) fSink.fTop->Set(name, std::move(fSink.fTopValue));
      return true;
    }

   private:
    ObjectSink& fSink;
    Depth fDepth;
    Level fLevel;
    PyObject* fDict = nullptr;
    PyObject* fValue = nullptr;
  };

 private:
  static bool Keep(PyObject*& slot, PyObject* object) {
    Py_INCREF(object);
    slot = object;
    return true;
  }
  static bool Made(PyObject*& slot, PyObject* object) {
    slot = object;
    return object != nullptr;
  }

  // Short texts met recently (keys and values alike), by their bytes: the
  // rows of a result repeat the same keys and often the same short values
  // (codes, names, states), which are then decoded once and shared, as
  // script text is immutable.
  static constexpr uint32_t TEXT_MAX = 24;
  // At most 40 KB of slots, which stay in the processor's caches.
  static constexpr uint32_t MAX_TEXT_SLOTS = 1024;
  // A smaller form has too few texts to repay making the slots: its texts
  // are decoded as they come.
  static constexpr uint32_t CACHE_FROM = 512;
  struct CachedText {
    PyObject* fText = nullptr;
    uint32_t fLength = 0;
    char fBytes[TEXT_MAX];
  };

  // A new reference to the script form of `text`.
  PyObject* Text(std::string_view text) {
    if (text.size() > TEXT_MAX || fTextSlots == 0) return TextFromCLU(text);
    // The first eight bytes, the last eight after them (zero-filled for
    // shorter texts) and the length: enough to tell a result's texts apart.
    uint64_t head = 0, tail = 0;
    const size_t size = text.size();
    std::memcpy(&head, text.data(), size < 8 ? size : 8);
    if (size > 8) {
      const size_t from = size < 16 ? 8 : size - 8;
      std::memcpy(&tail, text.data() + from, size - from);
    }
    uint64_t mixed = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ size;
    mixed ^= mixed >> 29;
    const uint32_t hash = uint32_t(mixed * 0xBF58476D1CE4E5B9ull >> 32);
    if (!fTexts) {
      fTexts.reset(new (std::nothrow) CachedText[fTextSlots]);
      if (!fTexts) return TextFromCLU(text);
    }
    CachedText& cached = fTexts[hash & (fTextSlots - 1)];
    if (cached.fText && cached.fLength == text.size() &&
        std::memcmp(cached.fBytes, text.data(), text.size()) == 0) {
      Py_INCREF(cached.fText);
      return cached.fText;
    }
    PyObject* made = TextFromCLU(text);
    if (!made) return nullptr;
    Py_INCREF(made);
    Py_XDECREF(cached.fText);
    cached.fText = made;
    cached.fLength = uint32_t(text.size());
    if (!text.empty()) std::memcpy(cached.fBytes, text.data(), text.size());
    return made;
  }

  // Made at the first text; more slots for more data, a power of two (none
  // for a small form).
  std::unique_ptr<CachedText[]> fTexts;
  uint32_t fTextSlots;
  bool fRedo = false;
  // The outermost table's own values (see the constructor), and the value
  // read last among them, until its key stores it.
  bool AtTop() const { return fTop && fDepth == 1; }
  // Notes one of the outermost table's own values.
  template <typename T>
  void Note(const T& value) {
    if (AtTop()) fTopValue.Set(value);
  }
  CLU_Table* fTop;
  int fDepth = 0;
  CLU_Entry fTopValue;
};

using ObjectReader = CLU_FlatReader<ObjectSink>;

// While a form is read the objects made from it are a tree: a pass of the
// interpreter's cycle collector in between can free nothing, yet a large
// result, made of many containers at once, would set off many of them. The
// collector is paused for the reading and left as it was found; the reading
// holds the interpreter lock throughout and runs no script code, so nothing
// else runs meanwhile. (Interpreters before 3.10 have no call for it.)
class CollectorPause {
 public:
#if PY_VERSION_HEX >= 0x030A0000
  CollectorPause() : fWasEnabled(PyGC_Disable()) {}
  ~CollectorPause() {
    if (fWasEnabled) PyGC_Enable();
  }
#else
  CollectorPause() = default;
#endif
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

#if PY_VERSION_HEX >= 0x030A0000
 private:
  int fWasEnabled;
#endif
};

// Reads with the value model and converts, for the tables the sink hands
// back.
template <typename Value>
PyObject* ThroughModel(const uint8_t* data, uint32_t size, bool* damaged, uint32_t* end,
                       PyObject* (*convert)(const Value*)) {
  CL_Blob blob(data, size, false);  // borrowed: the data outlives it
  blob.Rewind();
  Value value;
  if (!value.Unflatten(blob)) {
    *damaged = true;
    return nullptr;
  }
  PyObject* result = convert(&value);
  if (result && end) *end = blob.Tell();
  return result;
}

template <typename Value>
PyObject* FromFlat(const uint8_t* data, uint32_t size, bool* damaged, uint32_t* end,
                   bool (ObjectReader::*read)(PyObject*&, int),
                   PyObject* (*convert)(const Value*), CLU_Table* top = nullptr,
                   bool* topRead = nullptr) {
  *damaged = false;
  if (topRead) *topRead = false;
  const CollectorPause pause;
  PyRef result;
  bool redo;
  {
    ObjectSink sink(size, top);
    ObjectReader reader(sink, data, 0, size);
    PyObject* made = nullptr;
    const bool ok = (reader.*read)(made, 1);
    result.Reset(made);
    if (ok) {
      if (end) *end = reader.Position();
      if (topRead) *topRead = true;
      return result.Release();
    }
    redo = sink.Redo();
  }
  result.Reset();
  if (redo) return ThroughModel(data, size, damaged, end, convert);
  if (!PyErr_Occurred()) *damaged = true;
  return nullptr;
}

}  // namespace

PyObject* Table_FromFlat(const uint8_t* data, uint32_t size, bool* damaged, uint32_t* end,
                         CLU_Table* top, bool* topRead) {
  return FromFlat<CLU_Table>(data, size, damaged, end, &ObjectReader::Table, &Table_FromCLU, top,
                             topRead);
}

PyObject* List_FromFlat(const uint8_t* data, uint32_t size, bool* damaged, uint32_t* end) {
  return FromFlat<CLU_List>(data, size, damaged, end, &ObjectReader::List, &List_FromCLU);
}

PyObject* ReplyTable_ToPython(DSX_Reply* reply) {
  bool damaged;
  PyObject* dict;
  {
    // Dropped as soon as it is read: the bytes and the objects made from
    // them are alive together only while reading.
    const CL_Blob payload = std::move(reply->fPayload);
    reply->fPayload = CL_Blob();
    dict = Table_FromFlat(payload.GetDataForRead(), payload.GetSize(), &damaged);
  }
  if (!dict && damaged) return RaiseError(CL_ERROR_INVALID_REPLY);
  return dict;
}

namespace {

// `dict` with the "CHECKSUM" entry the server client adds when the server
// sent none; null with an error set.
PyObject* WithCheckSum(PyRef dict, const DSX_Reply& reply) {
  if (!dict || !reply.fAddCheckSum) return dict.Release();
  // The key made once: every reply of a generic command gets it.
  static PyObject* key = nullptr;
  if (!key && !(key = PyUnicode_InternFromString("CHECKSUM"))) return nullptr;
  PyRef checkSum(PyLong_FromUnsignedLong(reply.fCheckSum));
  if (!checkSum || PyDict_SetItem(dict.Get(), key, checkSum.Get()) < 0) return nullptr;
  return dict.Release();
}

}  // namespace

PyObject* Reply_ToPython(DSX_Reply* reply) {
  return WithCheckSum(PyRef(ReplyTable_ToPython(reply)), *reply);
}

PyObject* UnreadReply_ToPython(DSX_Client* client, DSX_Reply* reply, DSX_Status* status) {
  *status = CL_OK;
  if (!reply->fUnsettled) return Reply_ToPython(reply);
  bool damaged;
  bool topRead;
  CLU_Table top;
  const CL_Blob& payload = reply->fPayload;
  PyRef dict(Table_FromFlat(payload.GetDataForRead(), payload.GetSize(), &damaged, nullptr, &top,
                            &topRead));
  bool read = !damaged;
  if (!topRead && !damaged) {
    // The read stopped with an error of the interpreter's, or went through
    // the value model: the scan gives the top level.
    read = CLU_ScanTable(payload, &top);
  }
  reply->fTop = std::move(top);
  // An error of the reading waits: a failure the reply carries comes first,
  // as when the reply was settled before it was read.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  *status = WithoutGIL([&] { return client->SettleReply(reply, read); });
  reply->fPayload = CL_Blob();
  if (*status != CL_OK) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return nullptr;
  }
  PyErr_Restore(type, value, traceback);
  if (!dict) return PyErr_Occurred() ? nullptr : RaiseError(CL_ERROR_INVALID_REPLY);
  return WithCheckSum(std::move(dict), *reply);
}

}  // namespace DSX
