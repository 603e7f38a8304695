// The database and administration methods of Client, made from the command
// table (dsx/commands.def): one template, ServerMethod, parses a method's
// arguments as its parameter rows say (client.h, Methods), puts each value
// into the slot of the request key it fills, and runs the common call
// pattern of client.h with the server client's generic Run or Start.
//
// Each parameter kind is a small type that supplies the parser's targets for
// its format unit, finishes the value after parsing (the truth of a flag,
// the form of a client identifier) and gives the request value for its
// key's kind. The format string, the keywords and the order in which the
// parsed values reach the request all come from the table; a table whose
// parameters and request keys disagree fails to compile.

#include <array>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "client.h"
#include "docs.h"

namespace DSX {
namespace {

using Type = DSX_AsyncData::Type;
using Methods::Kind;
using Methods::Param;

// ---- Parameter kinds ------------------------------------------------------------

// Text ("O&" with ConvertString); the empty text when not given.
struct Text {
  static constexpr std::string_view UNIT = "O&";
  std::string fValue;
  auto Targets() { return std::make_tuple(&ConvertString, static_cast<void*>(&fValue)); }
  bool Finish() { return true; }
  DSX_Arg Arg(DSX_Wire) const { return fValue; }
};

// Any object, used for its truth value ("O"); DEFAULT when not given.
template <bool DEFAULT>
struct Flag {
  static constexpr std::string_view UNIT = "O";
  PyObject* fObject = nullptr;
  bool fValue = DEFAULT;
  auto Targets() { return std::make_tuple(&fObject); }
  bool Finish() {
    if (!fObject) return true;
    const int truth = PyObject_IsTrue(fObject);
    fValue = truth > 0;
    return truth >= 0;
  }
  DSX_Arg Arg(DSX_Wire) const { return fValue; }
};

// A C int ("i"); DEFAULT when not given. Sent as the kind of its key: a
// flag (non-zero), or a number.
template <int DEFAULT>
struct Int {
  static constexpr std::string_view UNIT = "i";
  int fValue = DEFAULT;
  auto Targets() { return std::make_tuple(&fValue); }
  bool Finish() { return true; }
  DSX_Arg Arg(DSX_Wire wire) const {
    if (wire == DSX_Wire::Bool) return fValue != 0;
    if (wire == DSX_Wire::Int32) return int32_t(fValue);
    return uint32_t(fValue);
  }
};

// Text, or None for the empty text ("O").
struct TextOrNone {
  static constexpr std::string_view UNIT = "O";
  PyObject* fObject = nullptr;
  std::string fValue;
  auto Targets() { return std::make_tuple(&fObject); }
  bool Finish() { return !fObject || fObject == Py_None || ConvertString(fObject, &fValue); }
  DSX_Arg Arg(DSX_Wire) const { return fValue; }
};

// Text, or None (or nothing) to leave the key out ("O").
struct TextOrAbsent {
  static constexpr std::string_view UNIT = "O";
  PyObject* fObject = nullptr;
  std::string fValue;
  auto Targets() { return std::make_tuple(&fObject); }
  bool Finish() { return !IsGiven() || ConvertString(fObject, &fValue); }
  bool IsGiven() const { return fObject && fObject != Py_None; }
  DSX_Arg Arg(DSX_Wire) const { return IsGiven() ? DSX_Arg(fValue) : DSX_Arg(); }
};

// A flag that is not sent at all when None or not given ("O").
struct FlagOrNone {
  static constexpr std::string_view UNIT = "O";
  PyObject* fObject = nullptr;
  bool fValue = false;
  auto Targets() { return std::make_tuple(&fObject); }
  bool Finish() {
    if (!fObject || fObject == Py_None) return true;
    const int truth = PyObject_IsTrue(fObject);
    fValue = truth > 0;
    return truth >= 0;
  }
  DSX_Arg Arg(DSX_Wire) const {
    return DSX_Arg(fObject && fObject != Py_None ? &fValue : nullptr);
  }
};

// A connected client's identifier ("O"): a text is a session identifier,
// anything else an integer of which the low 32 bits count.
struct ClientId {
  static constexpr std::string_view UNIT = "O";
  PyObject* fObject = nullptr;
  bool fIsSession = false;
  std::string fSession;
  uint32_t fNumber = 0;
  auto Targets() { return std::make_tuple(&fObject); }
  bool Finish() {
    if (PyBytes_Check(fObject) || PyUnicode_Check(fObject)) {
      fIsSession = true;
      return ConvertString(fObject, &fSession);
    }
    const unsigned long number = PyLong_AsUnsignedLongMask(fObject);
    if (number == static_cast<unsigned long>(-1) && PyErr_Occurred()) return false;
    fNumber = uint32_t(number);
    return true;
  }
  DSX_Arg Arg(DSX_Wire) const { return fIsSession ? DSX_Arg(fSession) : DSX_Arg(fNumber); }
};

// One backup name, or a sequence of them ("O").
struct BackupNames {
  static constexpr std::string_view UNIT = "O";
  PyObject* fObject = nullptr;
  bool fIsList = false;
  std::string fName;
  CLU_List fNames;
  auto Targets() { return std::make_tuple(&fObject); }
  bool Finish() {
    if (PyBytes_Check(fObject) || PyUnicode_Check(fObject)) {
      return ConvertString(fObject, &fName);
    }
    PyRef sequence(PySequence_Fast(fObject, "Expected 'str' or 'list' object"));
    if (!sequence) return false;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.Get());
    PyObject** items = PySequence_Fast_ITEMS(sequence.Get());
    for (Py_ssize_t i = 0; i < count; ++i) {
      std::string name;
      if (!ConvertString(items[i], &name)) return false;
      fNames.Append(name);
    }
    fIsList = true;
    return true;
  }
  DSX_Arg Arg(DSX_Wire) const { return fIsList ? DSX_Arg(fNames) : DSX_Arg(fName); }
};

// Milliseconds ("O&" with ConvertTimeOut); DEFAULT when not given.
template <uint32_t DEFAULT>
struct TimeOut {
  static constexpr std::string_view UNIT = "O&";
  uint32_t fValue = DEFAULT;
  auto Targets() { return std::make_tuple(&ConvertTimeOut, static_cast<void*>(&fValue)); }
  bool Finish() { return true; }
};

// Query parameters ("O"): None, or what tovralib.sql.render takes.
struct QueryParams {
  static constexpr std::string_view UNIT = "O";
  PyObject* fObject = nullptr;
  auto Targets() { return std::make_tuple(&fObject); }
  bool Finish() { return true; }
  bool IsGiven() const { return fObject && fObject != Py_None; }
};

// A callable or the user data of the asynchronous form ("O").
struct Callable {
  static constexpr std::string_view UNIT = "O";
  PyObject* fObject = nullptr;
  auto Targets() { return std::make_tuple(&fObject); }
  bool Finish() { return true; }
};

// ---- What the table says, at compile time --------------------------------------

constexpr bool Equal(const char* a, const char* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

// A default as Python writes it: True, or a decimal integer.
constexpr bool IsTrue(const char* value) { return Equal(value, "True"); }
constexpr long long Number(const char* value) {
  long long number = 0;
  for (; *value >= '0' && *value <= '9'; ++value) number = number * 10 + (*value - '0');
  return number;
}
constexpr bool IsRequired(const Param& param) { return param.fDefault[0] == 0; }

// The parameter kind type of T's I-th parameter.
template <Type T, size_t I>
constexpr auto KindTypeOf() {
  constexpr const Param& param = Methods::ParamsOf(T)[I];
  if constexpr (param.fKind == Kind::Text) {
    return std::type_identity<Text>();
  } else if constexpr (param.fKind == Kind::TextOrNone) {
    return std::type_identity<TextOrNone>();
  } else if constexpr (param.fKind == Kind::TextOrAbsent) {
    return std::type_identity<TextOrAbsent>();
  } else if constexpr (param.fKind == Kind::Flag || param.fKind == Kind::Native) {
    return std::type_identity<Flag<IsTrue(param.fDefault)>>();
  } else if constexpr (param.fKind == Kind::FlagOrNone) {
    return std::type_identity<FlagOrNone>();
  } else if constexpr (param.fKind == Kind::Int) {
    return std::type_identity<Int<int(Number(param.fDefault))>>();
  } else if constexpr (param.fKind == Kind::ClientId) {
    return std::type_identity<ClientId>();
  } else if constexpr (param.fKind == Kind::BackupNames) {
    return std::type_identity<BackupNames>();
  } else if constexpr (param.fKind == Kind::Timeout) {
    return std::type_identity<TimeOut<uint32_t(Number(param.fDefault))>>();
  } else if constexpr (param.fKind == Kind::Params) {
    return std::type_identity<QueryParams>();
  } else {
    // The callables and the user data; MethodIsConsistent refuses the
    // kinds only methods written by hand parse.
    return std::type_identity<Callable>();
  }
}

template <Type T, size_t I>
using KindFor = typename decltype(KindTypeOf<T, I>())::type;

template <Type T, size_t... I>
auto MakeParams(std::index_sequence<I...>) -> std::tuple<KindFor<T, I>...>;

// The parsed parameters of T's method, in keyword order.
template <Type T>
using Params = decltype(MakeParams<T>(std::make_index_sequence<Methods::ParamCount(T)>()));

constexpr std::string_view UnitOf(Kind kind) {
  switch (kind) {
    case Kind::Text:
    case Kind::Timeout:
      return "O&";
    case Kind::Int:
      return "i";
    default:
      return "O";
  }
}

constexpr size_t FORMAT_SIZE = 96;

constexpr bool IsKeywordOnly(const Param& param) { return param.fKind == Kind::Params; }

// The interpreter's argument format: the units of the parameters, a bar
// before the first optional one, a dollar before the first keyword-only
// one, then the method's name.
constexpr std::array<char, FORMAT_SIZE> FormatOf(Type type) {
  std::array<char, FORMAT_SIZE> format{};
  size_t at = 0;
  const auto append = [&](std::string_view text) {
    for (char c : text) format[at++] = c;
  };
  bool bar = false;
  bool dollar = false;
  const Param* params = Methods::ParamsOf(type);
  for (int i = 0; i < Methods::ParamCount(type); ++i) {
    if (!bar && !IsRequired(params[i])) {
      append("|");
      bar = true;
    }
    if (!dollar && IsKeywordOnly(params[i])) {
      append("$");
      dollar = true;
    }
    append(UnitOf(params[i].fKind));
  }
  if (!bar) append("|");
  append(":");
  append(Methods::NameOf(type));
  return format;
}

constexpr size_t Length(const char* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// The table's rules for a method made here: required parameters first and
// keyword-only ones last, each parameter's key one of the row's request
// keys, each request key filled by exactly one parameter (Params only
// rewrites a text key another one fills), a Native parameter only where a
// variant command exists, each of the common keywords once, and a format
// that fits.
constexpr bool MethodIsConsistent(Type type) {
  const Param* params = Methods::ParamsOf(type);
  const int count = Methods::ParamCount(type);
  const DSX_Operation row = GetOperation(type);
  if (Methods::NameOf(type)[0] == 0 || !row.fHasRow) return false;
  bool optional = false;
  bool keywordOnly = false;
  int filled[16] = {};
  int commons[5] = {};
  size_t units = Length(Methods::NameOf(type)) + 4;
  for (int i = 0; i < count; ++i) {
    const Param& param = params[i];
    if (optional && IsRequired(param)) return false;
    optional = !IsRequired(param);
    if (keywordOnly && !IsKeywordOnly(param)) return false;
    keywordOnly = IsKeywordOnly(param);
    units += UnitOf(param.fKind).size();
    switch (param.fKind) {
      case Kind::Success:
      case Kind::Error:
      case Kind::Progress:
      case Kind::UserData:
      case Kind::Timeout:
        ++commons[int(param.fKind) - int(Kind::Timeout)];
        if (param.fKey[0] != 0) return false;
        continue;
      case Kind::Native:
        if (VariantOf(type) == type || param.fKey[0] != 0) return false;
        continue;
      case Kind::Params: {
        const int key = KeyIndex(type, param.fKey);
        if (key < 0 || row.fKeys[key].fWire != DSX_Wire::Text || !optional) return false;
        continue;
      }
      case Kind::Idle:
      case Kind::Object:
        return false;  // parsed only by methods written by hand
      default:
        break;
    }
    const int key = KeyIndex(type, param.fKey);
    if (key < 0 || key >= 16) return false;
    ++filled[key];
  }
  for (int k = 0; k < row.fKeyCount; ++k) {
    if (filled[k] != 1) return false;
  }
  for (int common : commons) {
    if (common != 1) return false;
  }
  return units < FORMAT_SIZE;
}

// ---- The template over an operation --------------------------------------------

template <Type T>
inline constexpr auto FORMAT = FormatOf(T);

template <Type T, size_t... I>
constexpr auto KeywordsOf(std::index_sequence<I...>) {
  return std::array<const char*, sizeof...(I) + 1>{Methods::ParamsOf(T)[I].fName..., nullptr};
}

template <Type T>
inline constexpr auto KEYWORDS_OF =
    KeywordsOf<T>(std::make_index_sequence<Methods::ParamCount(T)>());

// Parses `args` and `kwargs` into the parameters, then finishes them. False
// with an exception set.
template <Type T>
bool Parse(Params<T>& params, PyObject* args, PyObject* kwargs) {
  auto targets = std::apply(
      [](auto&... param) { return std::tuple_cat(param.Targets()...); }, params);
  const bool parsed = std::apply(
      [&](auto... target) {
        return PyArg_ParseTupleAndKeywords(args, kwargs, FORMAT<T>.data(),
                                           const_cast<char**>(KEYWORDS_OF<T>.data()),
                                           target...) != 0;
      },
      targets);
  return parsed && std::apply([](auto&... param) { return (param.Finish() && ...); }, params);
}

// The request key values in the row's order, the kind of call (the variant
// when a Native flag asks for it) and the common keywords, from the parsed
// parameters.
struct Call {
  std::array<DSX_Arg, 16> fArgs;
  Type fType;
  CallbackArgs fCommon;
};

// `*text` with its placeholders replaced by the SQL literals of `params`:
// tovralib.sql.render(text, params), imported at the first use. False with
// the renderer's exception (a TypeError or ValueError naming the parameter)
// set.
bool RenderQuery(PyObject* params, std::string* text) {
  PyRef sql(PyImport_ImportModule("tovralib.sql"));
  if (!sql) return false;
  PyRef render(PyObject_GetAttrString(sql.Get(), "render"));
  if (!render) return false;
  PyRef query(PyUnicode_DecodeUTF8(text->data(), Py_ssize_t(text->size()), nullptr));
  if (!query) return false;
  PyRef rendered(PyObject_CallFunctionObjArgs(render.Get(), query.Get(), params, nullptr));
  return rendered && ConvertString(rendered.Get(), text);
}

template <Type T, size_t... I>
bool Collect(const Params<T>& params, Call& call, std::index_sequence<I...>) {
  call.fType = T;
  bool collected = true;
  const auto take = [&](auto index) {
    constexpr size_t i = decltype(index)::value;
    constexpr const Param& param = Methods::ParamsOf(T)[i];
    const auto& value = std::get<i>(params);
    if constexpr (param.fKind == Kind::Success) {
      call.fCommon.fSuccess = value.fObject;
    } else if constexpr (param.fKind == Kind::Error) {
      call.fCommon.fError = value.fObject;
    } else if constexpr (param.fKind == Kind::Progress) {
      call.fCommon.fProgress = value.fObject;
    } else if constexpr (param.fKind == Kind::UserData) {
      call.fCommon.fUserData = value.fObject;
    } else if constexpr (param.fKind == Kind::Timeout) {
      call.fCommon.fTimeout = value.fValue;
    } else if constexpr (param.fKind == Kind::Native) {
      if (value.fValue) call.fType = VariantOf(T);
    } else if constexpr (param.fKind == Kind::Params) {
      // After the text it renders into: keyword-only parameters come last.
      constexpr int key = KeyIndex(T, param.fKey);
      if (!value.IsGiven()) return;
      std::string text = call.fArgs[key].Value().String();
      if (RenderQuery(value.fObject, &text)) {
        call.fArgs[key] = DSX_Arg(text);
      } else {
        collected = false;
      }
    } else {
      constexpr int key = KeyIndex(T, param.fKey);
      call.fArgs[key] = value.Arg(GetOperation(T).fKeys[key].fWire);
    }
  };
  (take(std::integral_constant<size_t, I>()), ...);
  return collected;
}

// A Native flag given positionally must be a bool: another value there is
// most likely query parameters put where the flag stands (a tuple would
// silently mean true). False with TypeError set.
template <Type T>
bool CheckNativeFlag(PyObject* args) {
  const Param* params = Methods::ParamsOf(T);
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args) && i < Methods::ParamCount(T); ++i) {
    if (params[i].fKind != Kind::Native || PyBool_Check(PyTuple_GET_ITEM(args, i))) continue;
    PyErr_Format(PyExc_TypeError,
                 "%s() takes True or False for '%s', not %.100s; pass query parameters as "
                 "params=, e.g. %s(query, params=(...))",
                 Methods::NameOf(T), params[i].fName, Py_TYPE(PyTuple_GET_ITEM(args, i))->tp_name,
                 Methods::NameOf(T));
    return false;
  }
  return true;
}

// The keyword arguments with each snake_case alias given renamed to its
// parameter's keyword: `kwargs` itself when no alias is given, else a new
// dictionary in `*renamed`. Null with TypeError set when a parameter is
// given under both names (the keyword, or its position, and the alias).
template <Type T>
PyObject* ResolveAliases(PyObject* args, PyObject* kwargs, PyRef* renamed) {
  if (!kwargs) return kwargs;
  const Param* params = Methods::ParamsOf(T);
  for (int i = 0; i < Methods::ParamCount(T); ++i) {
    const Param& param = params[i];
    if (param.fAlias[0] == 0) continue;
    PyObject* source = *renamed ? renamed->Get() : kwargs;
    PyObject* value = PyDict_GetItemString(source, param.fAlias);
    if (!value) continue;
    if (i < PyTuple_GET_SIZE(args) || PyDict_GetItemString(source, param.fName)) {
      PyErr_Format(PyExc_TypeError, "%s() got both '%s' and its alias '%s'; pass one of them",
                   Methods::NameOf(T), param.fName, param.fAlias);
      return nullptr;
    }
    if (!*renamed) {
      renamed->Reset(PyDict_Copy(kwargs));
      if (!*renamed) return nullptr;
    }
    PyRef held = PyRef::Borrow(value);
    if (PyDict_SetItemString(renamed->Get(), param.fName, held.Get()) < 0 ||
        PyDict_DelItemString(renamed->Get(), param.fAlias) < 0) {
      return nullptr;
    }
  }
  return *renamed ? renamed->Get() : kwargs;
}

// The result of an operation, by the shape of its reply: what the server
// client hands out, how the call is run in each form, the bridge callback
// of the asynchronous form, and the conversion for the script.
template <DSX_ReplyShape REPLY>
struct CommandResult;

// The forms that decode the reply into the value model (DSX_Client::Run
// and Start; RUN and START are the server client's methods of each form).
template <typename Kind, Kind SUCCESS>
struct CommandResultBase {
  using Callback = Kind;
  static constexpr Callback CALLBACK = SUCCESS;
  static constexpr auto RUN = &DSX_Client::Run;
  static constexpr auto START = &DSX_Client::Start;
  DSX_Result fResult;
  DSX_Result* Output() { return &fResult; }
  std::string ErrorText() const { return fResult.fError; }
};

template <>
struct CommandResult<DSX_ReplyShape::None> : CommandResultBase<DSX_SuccessCB, Bridge::SuccessCB> {
  PyObject* ToPython() { Py_RETURN_NONE; }
};
template <>
struct CommandResult<DSX_ReplyShape::Table>
    : CommandResultBase<DSX_SuccessWithTableCB, Bridge::SuccessWithTableCB> {
  PyObject* ToPython() { return Table_FromCLU(&fResult.fTable); }
};
template <>
struct CommandResult<DSX_ReplyShape::List>
    : CommandResultBase<DSX_SuccessWithListCB, Bridge::SuccessWithListCB> {
  PyObject* ToPython() { return List_FromCLU(&fResult.fList); }
};
// The rows of a query go straight from the reply's binary form to script
// objects (DSX_Client::RunForReply and StartForReply).
template <>
struct CommandResult<DSX_ReplyShape::ResultSet> : DirectResultSetResult {
  static constexpr auto RUN = &DSX_Client::RunForReply;
  static constexpr auto START = &DSX_Client::StartForReply;
  DSX_Reply* Output() { return &fReply; }
};
template <>
struct CommandResult<DSX_ReplyShape::UpgradeLog>
    : CommandResultBase<DSX_SuccessWithTableCB, Bridge::SuccessWithUpgradeResultCB> {
  PyObject* ToPython() {
    UpgradeResult converted;
    converted.fLog = fResult.fList;
    converted.fOldVersion = fResult.fOldVersion;
    converted.fNewVersion = fResult.fNewVersion;
    return converted.ToPython();
  }
};
template <>
struct CommandResult<DSX_ReplyShape::NewUUID>
    : CommandResultBase<DSX_SuccessWithTableCB, Bridge::SuccessWithDatabaseInfoCB> {
  PyObject* ToPython() {
    UUIDResult converted;
    converted.fUUID = fResult.fUUID;
    return converted.ToPython();
  }
};

// The rows of a result set, made by the client's row factory.
PyObject* ResultToPython(CommandResult<DSX_ReplyShape::ResultSet>& result, PyObject* client) {
  return DSX::ResultToPython(static_cast<DirectResultSetResult&>(result), client);
}

template <Type T>
PyObject* ServerMethod(PyObject* self, PyObject* args, PyObject* kwargs) {
  static_assert(MethodIsConsistent(T), "an operation's parameters disagree with its request");
  using Result = CommandResult<GetOperation(T).fReply>;
  constexpr size_t COUNT = Methods::ParamCount(T);
  PyRef renamed;
  PyObject* keywords = ResolveAliases<T>(args, kwargs, &renamed);
  if (kwargs && !keywords) return nullptr;
  Params<T> params;
  if (!Parse<T>(params, args, keywords) || !CheckNativeFlag<T>(args)) return nullptr;
  Call call;
  if (!Collect<T>(params, call, std::make_index_sequence<COUNT>())) return nullptr;
  call.fCommon.fName = Methods::NameOf(T);
  const std::span<const DSX_Arg> values(call.fArgs.data(), size_t(GetOperation(T).fKeyCount));
  DSX_Client* client = ServerClient(self);
  return RunServerCall<Result, AsyncStart::HoldingGIL>(
      self, call.fCommon, nullptr,
      [&](Result& result) {
        return (client->*Result::RUN)(call.fType, values, result.Output(),
                                      call.fCommon.TimeOut());
      },
      [&](const auto& tail) {
        tail.Apply(
            [&](auto... common) { (client->*Result::START)(call.fType, values, common...); });
      });
}

template <Type T>
PyMethodDef MethodOf() {
  return {Methods::NameOf(T), Method<ServerMethod<T>>(), KEYWORDS, Methods::DocOf(T)};
}

// The operations whose method is made here, in table order.
constexpr bool IsMadeHere(const DSX_Operation& row) {
  return row.fHasRow && !(row.fOptions & DSX_OPTION_OWN_BINDING) && row.fVariantOf == row.fType;
}

constexpr size_t MadeHereCount() {
  size_t count = 0;
  for (const DSX_Operation& row : CommandTable::OPERATIONS) count += IsMadeHere(row);
  return count;
}

constexpr auto MADE_HERE = [] {
  std::array<Type, MadeHereCount()> types{};
  size_t at = 0;
  for (const DSX_Operation& row : CommandTable::OPERATIONS) {
    if (IsMadeHere(row)) types[at++] = row.fType;
  }
  return types;
}();

template <size_t... I>
std::array<PyMethodDef, sizeof...(I) + 1> MethodsOf(std::index_sequence<I...>) {
  return {{MethodOf<MADE_HERE[I]>()..., {nullptr, nullptr, 0, nullptr}}};
}

std::array<PyMethodDef, MADE_HERE.size() + 1> sMethods =
    MethodsOf(std::make_index_sequence<MADE_HERE.size()>());

}  // namespace

int ConvertTimeOut(PyObject* object, void* target) {
  constexpr unsigned long long MAX = 0xFFFFFFFF;
  constexpr const char* TIMEOUT_MESSAGE =
      "timeout must be an integer from 0 to 4294967295 (milliseconds), not %R";
  // Integers and what stands for one (__index__), as the "i" unit takes.
  if (PyIndex_Check(object)) {
    PyRef number(PyNumber_Index(object));
    if (!number) return 0;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.Get(), &overflow);
    if (value == -1 && PyErr_Occurred()) return 0;
    if (overflow == 0 && value >= 0 && static_cast<unsigned long long>(value) <= MAX) {
      *static_cast<uint32_t*>(target) = uint32_t(value);
      return 1;
    }
    // Too large stays an OverflowError, as the integer unit made it.
    const bool tooLarge = overflow > 0 || value > 0;
    PyErr_Format(tooLarge ? PyExc_OverflowError : PyExc_ValueError, TIMEOUT_MESSAGE, object);
    return 0;
  }
  PyErr_Format(PyExc_ValueError, TIMEOUT_MESSAGE, object);
  return 0;
}

PyMethodDef* const gDatabaseMethods = sMethods.data();

}  // namespace DSX
