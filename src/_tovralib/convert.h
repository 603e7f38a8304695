// Script values to runtime values and back: the conversion of dictionaries,
// lists and scalars into the value model (CLU_Table, CLU_List, CLU_Entry)
// that carries every request and reply, and the converter of text arguments.
//
// Script to model: None, bool, int (64-bit), Decimal, float, datetime, date,
// time, bytes, str, list/tuple and dict map to their value types; any other
// object offering a byte buffer becomes a blob, anything else the text of
// str(obj). Naive datetimes are read as local wall-clock time and stored as
// the UTC instant; an aware datetime is stored as its own UTC instant. Model to script: the reverse; texts and keys decode as
// UTF-8 with replacement characters, dates and timestamps outside the years
// 1900..9999 and invalid times come back as None.
//
// The model values built here are private to the caller; the model values
// read are only looked at (never detached or converted). Every function
// here runs with the interpreter lock held.
#pragma once

#include "module.h"

#include <string>
#include <string_view>

#include "nupr/values/values.h"

namespace DSX {

// The message of a text argument or dictionary key of another type.
inline constexpr const char NOT_TEXT_MESSAGE[] = "Expected 'str' or 'unicode' object";

// "O&" converter for text arguments: bytes up to the first zero byte, or the
// UTF-8 encoding of a str. Anything else raises ValueError "Expected 'str' or
// 'unicode' object". Returns 1 on success, 0 with the error set.
int ConvertString(PyObject* object, void* out);

// The bytes of a text argument, whole, into *out: a bytes object's own
// bytes, or the UTF-8 of a str (which the str keeps). Valid while `object`
// lives, which must not be a bytes-like object that can change. Returns false
// with ValueError "Expected 'str' or 'unicode' object" for another type, or
// the encoding error of a str with lone surrogates.
bool TextBytes(PyObject* object, std::string_view* out);

// The UTF-8 encoding of `text` (a str) into `out`; false with the
// interpreter's error set when the text cannot be encoded (lone surrogates).
bool UnicodeToUTF8(PyObject* text, std::string* out);

// True for the spellings of UTF-8 that the interpreter's codecs accept
// ("utf-8", "UTF8", "utf_8"), for which text takes the direct paths.
bool IsUTF8Name(const std::string& name);

// The UTC instant a datetime names, as the value model stores it (see the
// top of this file); *aware says whether the datetime gave its own offset.
// False with the error of its utcoffset() set.
bool DateTimeToUTC(PyObject* datetime, CL_TimeStamp* utc, bool* aware);

// Clears `list`; when `object` is a list or tuple (or a subclass), appends
// the conversion of each item in order; any other object leaves it empty.
// Returns false with the interpreter's error set when an item could not be
// converted (an int beyond 64 bits: OverflowError; a str with lone
// surrogates: UnicodeEncodeError; a dict key that is not text: ValueError
// "Expected 'str' or 'unicode' object"; a container holding itself:
// RecursionError; a datetime whose utcoffset() fails: its error). The walk
// stops at that item; the list then holds the items before it and the
// failed one.
bool List_FromPy(PyObject* object, CLU_List* list);

// Clears `table`; when `object` is a dict (or a subclass), sets each key to
// the conversion of its value, in the dictionary's iteration order. Keys:
// bytes up to the first zero byte, or the UTF-8 of a str. A key of any other
// type stores its value under str(key) (repr(key) when str fails), raises
// ValueError "Expected 'str' or 'unicode' object" and ends the walk. Returns
// false with the interpreter's error set on that and the failures of
// List_FromPy.
bool Table_FromPy(PyObject* object, CLU_Table* table);

// A new list of the converted elements in list order (empty for a null
// `list`), or nullptr with the interpreter's error set when an object could
// not be made (out of memory, nesting beyond the interpreter's recursion
// limit, Decimal type not set up).
PyObject* List_FromCLU(const CLU_List* list);

// A new dict of the converted values in the table's iteration order, keys
// decoded from UTF-8 with replacement characters (empty for a null
// `table`); nullptr with the interpreter's error set as List_FromCLU.
PyObject* Table_FromCLU(const CLU_Table* table);

// The script forms of single values, shared by every path from runtime
// values to script objects (a new reference, or nullptr with the
// interpreter's error set): a date, time or timestamp outside the years
// 1900..9999 (a time outside the day) gives None, a timestamp becomes a
// naive local datetime, text decodes as UTF-8 with replacement characters,
// a decimal needs the module's Decimal type (RuntimeError "no module
// state!" without it).
PyObject* DateFromCLU(const CL_Date& date);
PyObject* TimeFromCLU(const CL_Time& time);
PyObject* TimeStampFromCLU(const CL_TimeStamp& utc);
PyObject* TextFromCLU(std::string_view text);
PyObject* DecimalFromCLU(CL_Decimal&& value);

}  // namespace DSX
