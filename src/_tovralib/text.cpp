// The module functions over texts and bytes: hash_password, checksum and
// regexp_find_all.

#include "text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "docs.h"
#include "dsx/support.h"
#include "nupr/runtime/errors.h"
#include "nupr/text/regex.h"
#include "nupr/text/string_util.h"
#include "nupr/text/utf8.h"
#include "nupr/values/blob.h"
#include "convert.h"

namespace DSX {
namespace {

PyObject* hash_password(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"password", nullptr};
  std::string password;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&:hash_password",
                                   const_cast<char**>(keywords), ConvertString, &password)) {
    return nullptr;
  }
  const std::string hashed = DSX::GetPassword(password);
  // The plain password does not outlive the call in this process's memory.
  volatile char* bytes = password.data();
  for (size_t i = 0; i < password.size(); ++i) bytes[i] = 0;
  return TextFromCLU(hashed);
}

PyObject* checksum(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"callback", nullptr};
  PyObject* object;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:checksum", const_cast<char**>(keywords),
                                   &object)) {
    return nullptr;
  }
  Py_buffer view;
  if (PyObject_GetBuffer(object, &view, PyBUF_C_CONTIGUOUS) < 0) return nullptr;
  // Straight from the exported bytes: no copy, and no length limit.
  const uint32_t sum = CL_CheckSum(view.buf, size_t(view.len));
  PyBuffer_Release(&view);
  return PyLong_FromUnsignedLong(sum);
}

// ---- regexp_find_all

// The bytes to search: a view into a str or bytes object, which cannot
// change, or a private copy of any other buffer's bytes, which another
// thread could change while the search runs without the interpreter lock.
struct SearchText {
  PyRef fOwner;
  std::string fCopy;
  std::string_view fView;
  bool fTrusted = false;  // a str's UTF-8, well-formed by construction
};

// True for the objects GetSearchText takes; ValueError for the others.
bool CheckSearchable(PyObject* object) {
  if (PyBytes_Check(object) || PyUnicode_Check(object) || PyObject_CheckBuffer(object)) {
    return true;
  }
  PyErr_SetString(PyExc_ValueError, NOT_TEXT_MESSAGE);
  return false;
}

bool GetSearchText(PyObject* object, SearchText* text) {
  if (PyBytes_Check(object)) {
    const char* bytes = PyBytes_AS_STRING(object);
    text->fView = std::string_view(bytes, strnlen(bytes, size_t(PyBytes_GET_SIZE(object))));
  } else if (PyUnicode_Check(object)) {
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(object, &size);
    if (!bytes) return false;
    text->fView = std::string_view(bytes, size_t(size));
    text->fTrusted = true;
  } else if (PyObject_CheckBuffer(object)) {
    Py_buffer view;
    if (PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) < 0) {
      // A buffer that is not one run of bytes is no text either.
      PyErr_Clear();
      PyErr_SetString(PyExc_ValueError, NOT_TEXT_MESSAGE);
      return false;
    }
    text->fCopy.assign(static_cast<const char*>(view.buf), size_t(view.len));
    PyBuffer_Release(&view);
    text->fView = text->fCopy;
    return true;
  } else {
    PyErr_SetString(PyExc_ValueError, NOT_TEXT_MESSAGE);
    return false;
  }
  text->fOwner = PyRef::Borrow(object);
  return true;
}

// Matches found without the interpreter lock, turned into items with it.
// Each match keeps the offsets of the entries its item is made of. Over a
// str the offsets are counted in characters, and items are slices of the str
// itself, which copies instead of decoding; over bytes they are byte offsets
// and items are decoded.
class MatchBatch {
 public:
  // Matches searched per release of the interpreter lock.
  static constexpr size_t SIZE = 1024;

  MatchBatch(int32_t entries, const SearchText& text)
      : fText(text.fView),
        fStr(text.fTrusted ? text.fOwner.Get() : nullptr),
        fCountChars(fStr && !PyUnicode_IS_ASCII(fStr)),
        fFirst(entries > 1 ? 1 : 0),
        fCount(entries > 1 ? entries - 1 : 1) {
    fOffsets.reserve(SIZE * 2 * size_t(std::min(fCount, CL_Match::MAX_ENTRIES)));
  }

  // Walks on, keeping up to SIZE matches. Returns 0 when the batch filled
  // up, else the status that ended the walk. REQUIRES: the interpreter lock
  // is free.
  CL_Status Search(CL_RegExWalk* walk) {
    fOffsets.clear();
    for (size_t n = 0; n < SIZE; ++n) {
      const CL_Status status = walk->Next();
      if (status != CL_OK) return status;
      for (int32_t i = fFirst; i < fFirst + fCount; ++i) {
        const int32_t start = walk->Start(i);
        const bool tookPart = start >= 0;
        fOffsets.push_back(tookPart ? Offset(start) : -1);
        fOffsets.push_back(tookPart ? Offset(walk->End(i)) : -1);
      }
    }
    return CL_OK;
  }

  // Appends one item per kept match to `list`: the text of the whole match
  // or of the single group, or a tuple of the groups' texts.
  bool AppendItems(PyObject* list) const {
    const size_t stride = size_t(fCount) * 2;
    for (size_t at = 0; at < fOffsets.size(); at += stride) {
      PyRef item;
      if (fCount == 1 || fFirst == 0) {
        item.Reset(Text(at));
      } else if ((item = PyRef(PyTuple_New(fCount)))) {
        for (int32_t i = 0; i < fCount; ++i) {
          PyObject* group = Text(at + 2 * size_t(i));
          if (!group) return false;
          PyTuple_SET_ITEM(item.Get(), i, group);
        }
        // A tuple of str can be part of no reference cycle: the collector
        // need not look at it (it would find that out itself, one
        // collection later).
        PyObject_GC_UnTrack(item.Get());
      }
      if (!item || PyList_Append(list, item.Get()) < 0) return false;
    }
    return true;
  }

 private:
  // The offset to keep for the byte offset `byte`: itself, or the number of
  // characters before it. Matches come in order, so each count starts from
  // the last one; groups before it (a look-behind) count backwards.
  int32_t Offset(int32_t byte) {
    if (!fCountChars) return byte;
    const size_t to = size_t(byte);
    if (to >= fByte) {
      fChar += CL_CountUTF8Chars(fText.substr(fByte, to - fByte));
    } else {
      fChar -= CL_CountUTF8Chars(fText.substr(to, fByte - to));
    }
    fByte = to;
    return int32_t(fChar);
  }

  // A group that took no part gives "", as re.findall does.
  PyObject* Text(size_t at) const {
    const int32_t start = fOffsets[at];
    const int32_t end = fOffsets[at + 1];
    if (start < 0) return PyUnicode_FromStringAndSize(nullptr, 0);
    if (fStr) return PyUnicode_Substring(fStr, Py_ssize_t(start), Py_ssize_t(end));
    return TextFromCLU(fText.substr(size_t(start), size_t(end - start)));
  }

  std::string_view fText;
  PyObject* fStr;     // the str searched (borrowed), or null
  bool fCountChars;   // a str beyond ASCII: byte and character offsets differ
  size_t fByte = 0;   // where the last character count ended, in bytes
  size_t fChar = 0;   // and in characters
  int32_t fFirst;     // the first entry an item is made of
  int32_t fCount;     // how many entries
  // Offsets of texts shorter than 2^31 bytes, which the walk refuses to
  // pass, fit 32 bits.
  std::vector<int32_t> fOffsets;
};

// The matches of a literal pattern in a str whose characters all fit in one
// byte (ASCII or Latin-1), found in the str's own storage without making its
// UTF-8 form: every item is the pattern's text. Null with nothing set when
// the shortcut does not apply; null with an error set on failure.
PyObject* FindAllLiteral(const std::string& pattern, PyObject* text, bool* failed) {
  *failed = false;
  if (!PyUnicode_Check(text)) return nullptr;
#if PY_VERSION_HEX < 0x030C0000
  if (PyUnicode_READY(text) < 0) {
    *failed = true;
    return nullptr;
  }
#endif
  if (PyUnicode_KIND(text) != PyUnicode_1BYTE_KIND) return nullptr;
  PyRef item(TextFromCLU(pattern));
  if (!item) {
    *failed = true;
    return nullptr;
  }
  // The pattern in the same one-byte form; a character beyond it cannot
  // occur in the text.
  std::string needle;
  for (const wchar_t c : CL_FromUTF8(pattern)) {
    if (uint32_t(c) > 0xFF) {
      PyObject* none = PyList_New(0);
      *failed = !none;
      return none;
    }
    needle.push_back(char(c));
  }
  const std::string_view haystack(static_cast<const char*>(PyUnicode_DATA(text)),
                                  size_t(PyUnicode_GET_LENGTH(text)));
  const Py_ssize_t count = WithoutGIL([&] {
    Py_ssize_t n = 0;
    for (size_t at = 0; (at = CL_FindBytes(haystack, needle, at)) != std::string_view::npos;
         at += needle.size()) {
      ++n;
    }
    return n;
  });
  PyObject* list = PyList_New(count);
  if (!list) {
    *failed = true;
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    Py_INCREF(item.Get());
    PyList_SET_ITEM(list, i, item.Get());
  }
  return list;
}

PyObject* regexp_find_all(PyObject*, PyObject* args, PyObject*) {
  std::string pattern;
  PyObject* textObject;
  if (!PyArg_ParseTuple(args, "O&O:regexp_find_all", ConvertString, &pattern, &textObject)) {
    return nullptr;
  }
  if (!CheckSearchable(textObject)) return nullptr;
  CL_RegEx re;
  // The cache's lock may be held by a thread compiling: wait without the
  // interpreter lock.
  WithoutGIL([&] { re.SetPattern(pattern); });
  if (!re.IsValid()) {
    PyErr_SetString(PyExc_ValueError, re.GetError().c_str());
    return nullptr;
  }
  if (re.IsLiteral()) {
    bool failed;
    if (PyObject* list = FindAllLiteral(pattern, textObject, &failed)) return list;
    if (failed) return nullptr;
  }

  SearchText text;
  if (!GetSearchText(textObject, &text)) return nullptr;
  if (!text.fTrusted) {
    const size_t bad = WithoutGIL([&text] { return CL_FindInvalidUTF8(text.fView); });
    if (bad != std::string_view::npos) {
      return PyErr_Format(PyExc_ValueError, "text is not valid UTF-8 (at byte %zu)", bad);
    }
  }

  PyRef list(PyList_New(0));
  if (!list) return nullptr;
  MatchBatch batch(re.GetGroupCount() + 1, text);
  // Made here and used below, on this thread.
  CL_RegExWalk walk(re, text.fView);
  CL_Status status = CL_OK;
  while (status == CL_OK) {
    status = WithoutGIL([&] { return batch.Search(&walk); });
    if (!batch.AppendItems(list.Get())) return nullptr;
  }
  if (status != CL_ERROR_NO_RESULT) return RaiseError(status);
  return list.Release();
}

PyMethodDef sTextMethods[] = {
    {"hash_password", Method<hash_password>(), KEYWORDS, doc_hash_password},
    {"checksum", Method<checksum>(), KEYWORDS, doc_checksum},
    {"regexp_find_all", Method<regexp_find_all>(), KEYWORDS, doc_regexp_find_all},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int AddTextFunctions(PyObject* module) { return PyModule_AddFunctions(module, sTextMethods); }

}  // namespace DSX
