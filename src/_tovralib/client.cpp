// The Client type: a script's session with one server. Construction borrows
// a server client from the module's pool and deallocation gives it back.
// This file holds the methods whose shape is their own (discovery, session
// set-up and teardown, session information, the generic command, interrupt
// and authentication); the database and administration methods are rows of
// client_methods.cpp. All of them follow the call pattern of client.h.

#include <climits>
#include <iterator>
#include <utility>
#include <vector>

#include "client.h"
#include "docs.h"

namespace DSX {
namespace {

PyTypeObject* sClientType = nullptr;

constexpr const char TERMINATING[] = "cannot instantiate Client object during termination";

ClientObject* AsClient(PyObject* object) { return reinterpret_cast<ClientObject*>(object); }

// Sets the row factory of `client`: a callable, or None for plain lists.
// False with TypeError set for anything else.
bool SetRowFactory(ClientObject* client, PyObject* factory) {
  if (factory != Py_None && !PyCallable_Check(factory)) {
    PyErr_Format(PyExc_TypeError,
                 "row_factory must be a callable taking the column names, or None, not %.100s",
                 Py_TYPE(factory)->tp_name);
    return false;
  }
  PyObject* stored = factory == Py_None ? nullptr : factory;
  Py_XINCREF(stored);
  PyRef previous(std::exchange(client->fRowFactory, stored));
  return true;
}

// Client(row_factory=None). Other arguments are accepted and ignored, as
// they always were.
PyObject* Client_new(PyTypeObject* type, PyObject*, PyObject* kwargs) {
  PyObject* factory = kwargs ? PyDict_GetItemString(kwargs, "row_factory") : nullptr;
  PyRef self(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  ClientObject* client = AsClient(self.Get());
  client->fClient = nullptr;
  client->fRowFactory = nullptr;
  client->fAddress = nullptr;
  if (factory && !SetRowFactory(client, factory)) return nullptr;
  if (!trackClient(client)) {
    PyErr_SetString(PyExc_RuntimeError, TERMINATING);
    return nullptr;
  }
  client->fClient->fIdle = Bridge::SyncIdleCB;
  return self.Release();
}

int Client_traverse(PyObject* object, visitproc visit, void* arg) {
#if PY_VERSION_HEX >= 0x03090000
  Py_VISIT(Py_TYPE(object));
#endif
  Py_VISIT(AsClient(object)->fRowFactory);
  return 0;
}

int Client_clear(PyObject* object) {
  Py_CLEAR(AsClient(object)->fRowFactory);
  Py_CLEAR(AsClient(object)->fAddress);
  return 0;
}

void Client_dealloc(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  PyObject_GC_UnTrack(object);
  Client_clear(object);
  untrackClient(AsClient(object));
  type->tp_free(object);
  Py_DECREF(type);
}

PyObject* Client_get_row_factory(PyObject* self, void*) {
  PyObject* factory = AsClient(self)->fRowFactory;
  if (!factory) Py_RETURN_NONE;
  Py_INCREF(factory);
  return factory;
}

int Client_set_row_factory(PyObject* self, PyObject* factory, void*) {
  if (!factory) {
    PyErr_SetString(PyExc_AttributeError, "row_factory cannot be deleted; set it to None");
    return -1;
  }
  return SetRowFactory(AsClient(self), factory) ? 0 : -1;
}

// ---- list_servers ----------------------------------------------------------------

PyObject* Client_list_servers(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const keywords[] = {"timeout",  "port",     "success", "error",
                                         "progress", "userdata", nullptr};
  int port = 0;
  CallbackArgs common;
  common.fName = "list_servers";
  common.fTimeout = 5000;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O&iOOOO:list_servers",
                                   const_cast<char**>(keywords), ConvertTimeOut,
                                   &common.fTimeout, &port, &common.fSuccess, &common.fError,
                                   &common.fProgress, &common.fUserData)) {
    return nullptr;
  }
  DSX_Client* client = ServerClient(self);
  const uint16_t discoverPort = uint16_t(port);
  return RunServerCall<ServerListResult>(
      self, common, nullptr,
      [&](ServerListResult& result) {
        result.fServers.resize(ServerListResult::MAX);
        // A failed discovery finds nothing; it has no status of its own.
        result.fCount = client->GetServerList(result.fServers.data(), ServerListResult::MAX,
                                              common.TimeOut(), discoverPort);
        return DSX_Status(0);
      },
      [&](const auto& tail) {
        client->GetServerList(tail.fSuccess, tail.fError, tail.fProgress, tail.fUserData,
                              tail.fTimeOut, discoverPort);
      });
}

// ---- connect ---------------------------------------------------------------------

// The entry `key` of the dictionary `dict` (a new reference), or an empty
// holder with KeyError "missing '<key>' entry in server dictionary" set.
PyRef ServerEntry(PyObject* dict, const char* key) {
  PyRef name(PyUnicode_FromString(key));
  if (!name) return PyRef();
  PyRef entry = PyRef::Borrow(PyDict_GetItemWithError(dict, name.Get()));
  if (!entry && !PyErr_Occurred()) {
    PyErr_Format(PyExc_KeyError, "missing '%s' entry in server dictionary", key);
  }
  return entry;
}

// Raises the TypeError of a `server` that is an address text, as in
// connect("127.0.0.1", 5000): it says what to pass instead.
PyObject* RaiseAddressAsServer() {
  PyErr_SetString(PyExc_TypeError,
                  "'server' must be a dictionary object: give an address as keywords, "
                  "connect(host='127.0.0.1', port=5000), or a server dictionary of "
                  "list_servers() as the first argument");
  return nullptr;
}

bool IsText(PyObject* object) { return PyUnicode_Check(object) || PyBytes_Check(object); }

// Fills host and port of `spec` from the `server` dictionary, or from
// `host` and `port` when `server` is None. False with an exception set.
bool ServerAddress(PyObject* server, const char* host, int port, DSX_ServerSpec* spec) {
  if (server == Py_None) {
    if (!host) {
      PyErr_SetString(PyExc_ValueError, "either 'host' or 'server' parameter must be specified");
      return false;
    }
    spec->fHost = host;
    spec->fPort = uint16_t(port);
    return true;
  }
  if (IsText(server)) {
    RaiseAddressAsServer();
    return false;
  }
  if (!PyDict_Check(server)) {
    PyErr_SetString(PyExc_TypeError, "'server' must be a dictionary object");
    return false;
  }
  PyRef hostEntry = ServerEntry(server, "host");
  if (!hostEntry || !ConvertString(hostEntry.Get(), &spec->fHost)) return false;
  PyRef portEntry = ServerEntry(server, "port");
  if (!portEntry) return false;
  PyRef number;
  if (PyLong_Check(portEntry.Get())) {
    number = std::move(portEntry);
  } else if (PyBytes_Check(portEntry.Get()) || PyUnicode_Check(portEntry.Get())) {
    std::string text;
    if (!ConvertString(portEntry.Get(), &text)) return false;
    number.Reset(PyLong_FromString(text.c_str(), nullptr, 10));
    if (!number) return false;
  } else {
    PyErr_SetString(PyExc_TypeError,
                    "'port' entry in 'server' dictionary must be an integer object");
    return false;
  }
  spec->fPort = uint16_t(PyLong_AsUnsignedLongMask(number.Get()));
  return true;
}

PyObject* Client_connect(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const keywords[] = {"server",  "host",  "port",     "options",  "timeout",
                                         "success", "error", "progress", "userdata", nullptr};
  PyObject* server = Py_None;
  const char* host = nullptr;
  int port = 0;
  PyObject* options = nullptr;
  CallbackArgs common;
  common.fName = "connect";
  common.fTimeout = 30000;
  // An address in the first place would fail below on its port, with a
  // message about types: say what to pass instead.
  if (PyTuple_GET_SIZE(args) > 0 && IsText(PyTuple_GET_ITEM(args, 0))) {
    return RaiseAddressAsServer();
  }
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OsiOO&OOOO:connect",
                                   const_cast<char**>(keywords), &server, &host, &port,
                                   &options, ConvertTimeOut, &common.fTimeout, &common.fSuccess,
                                   &common.fError, &common.fProgress, &common.fUserData)) {
    return nullptr;
  }
  DSX_ServerSpec spec;
  if (!ServerAddress(server, host, port, &spec)) return nullptr;
  SetLogAddress(self, spec.fHost, spec.fPort);
  CLU_Table settings;
  if (options && PyDict_Check(options) && !Table_FromPy(options, &settings)) return nullptr;
  // Read through a const view: a typed read of a table we own would convert
  // the entry sent to the server.
  const CLU_Table& view = settings;
  if (view.IsValid("sid")) spec.fSID = view.GetString("sid");
  if (view.IsValid("remote_address")) spec.fRemoteAddress = view.GetString("remote_address");

  DSX_Client* client = ServerClient(self);
  return RunServerCall<TableResult>(
      self, common, nullptr,
      [&](TableResult& result) {
        return client->Connect(&spec, &result.fTable, settings, common.TimeOut());
      },
      [&](const auto& tail) {
        client->Connect(&spec, settings, tail.fSuccess, tail.fError, tail.fProgress,
                        tail.fUserData, tail.fTimeOut);
      });
}

// ---- Session ---------------------------------------------------------------------

// Closing the socket waits for the transport's lock, which a request may
// hold while it writes: not with the interpreter lock held.
void Disconnect(PyObject* self) {
  DSX_Client* client = ServerClient(self);
  const uint32_t id = WithoutGIL([client] {
    const uint32_t session = client->GetID();
    client->Disconnect();
    return session;
  });
  if (id != 0) LogDisconnected(self, id);
}

PyObject* Client_disconnect(PyObject* self, PyObject*) {
  Disconnect(self);
  Py_RETURN_NONE;
}

// `with Client() as c:` gives the client and disconnects it at the end of
// the block, whether it ends normally or by an exception (which goes on).
PyObject* Client_enter(PyObject* self, PyObject*) {
  Py_INCREF(self);
  return self;
}

PyObject* Client_exit(PyObject* self, PyObject*) {
  Disconnect(self);
  Py_RETURN_FALSE;
}

PyObject* Client_get_id(PyObject* self, PyObject*) {
  return PyLong_FromUnsignedLong(ServerClient(self)->GetID());
}

PyObject* Client_interrupt(PyObject* self, PyObject*) {
  DSX_Client* client = ServerClient(self);
  WithoutGIL([client] { client->Interrupt(); });
  Py_RETURN_NONE;
}

PyObject* Client_hold_requests(PyObject* self, PyObject*) {
  ServerClient(self)->HoldRequests();
  Py_RETURN_NONE;
}

PyObject* Client_release_requests(PyObject* self, PyObject*) {
  // Writes what the socket takes at once; never waits for the server.
  ServerClient(self)->ReleaseRequests();
  Py_RETURN_NONE;
}

PyObject* Client_get_connection_info(PyObject* self, PyObject*) {
  CLU_Table info, database, user;
  ServerClient(self)->GetSession(&info, &database, &user);
  const CLU_Table& view = info;
  if (CLU_UUID(view.GetString("uuid")).IsNull()) Py_RETURN_NONE;
  // The user as the script may see it: never a password.
  user.Unset("password");
  PyRef dict(Table_FromCLU(&info));
  if (!dict) return nullptr;
  const std::pair<const char*, const CLU_Table*> parts[] = {{"database", &database},
                                                            {"user", &user}};
  for (const auto& [key, table] : parts) {
    PyRef value(table->Empty() ? PyRef::Borrow(Py_None).Release() : Table_FromCLU(table));
    if (!value || PyDict_SetItemString(dict.Get(), key, value.Get()) < 0) return nullptr;
  }
  return dict.Release();
}

// ---- repr ----------------------------------------------------------------------

// "<_tovralib.Client HOST:PORT session ID, user 'NAME', database DRIVER/NAME>",
// the user and database when there are; "<_tovralib.Client not connected>".
// The session holds no password, so none can show.
PyObject* Client_repr(PyObject* self) {
  DSX_Client* client = ServerClient(self);
  CLU_Table info, database, user;
  uint32_t id = 0;
  WithoutGIL([&] {
    client->GetSession(&info, &database, &user);
    id = client->GetID();
  });
  const char* type = Py_TYPE(self)->tp_name;
  const CLU_Table& infoView = info;
  if (CLU_UUID(infoView.GetString("uuid")).IsNull()) {
    return PyUnicode_FromFormat("<%s not connected>", type);
  }
  PyRef host(NetworkText(infoView.GetString("host")));
  if (!host) return nullptr;
  PyRef text(PyUnicode_FromFormat("<%s %U:%d session %u", type, host.Get(),
                                  int(infoView.GetInteger("port")), unsigned(id)));
  const CLU_Table& userView = user;
  if (text && !userView.GetString("name").empty()) {
    PyRef name(NetworkText(userView.GetString("name")));
    PyRef part(name ? PyUnicode_FromFormat(", user %R", name.Get()) : nullptr);
    text.Reset(part ? PyUnicode_Concat(text.Get(), part.Get()) : nullptr);
  }
  const CLU_Table& databaseView = database;
  if (text && !databaseView.Empty()) {
    PyRef driver(NetworkText(databaseView.GetString("driver")));
    PyRef name(NetworkText(databaseView.GetString("name")));
    PyRef part(driver && name
                   ? PyUnicode_FromFormat(", database %U/%U", driver.Get(), name.Get())
                   : nullptr);
    text.Reset(part ? PyUnicode_Concat(text.Get(), part.Get()) : nullptr);
  }
  if (!text) return nullptr;
  PyRef end(PyUnicode_FromString(">"));
  return end ? PyUnicode_Concat(text.Get(), end.Get()) : nullptr;
}

// ---- execute ---------------------------------------------------------------------

// execute()'s keywords, in the order of its parameters.
constexpr const char* EXECUTE_KEYWORDS[] = {"command",  "data", "timeout", "success", "error",
                                            "progress", "idle", "userdata", nullptr};
constexpr size_t EXECUTE_PARAMS = std::size(EXECUTE_KEYWORDS) - 1;

// execute()'s arguments read without the interpreter's parser, which looks
// every keyword up by a text it makes afresh: a third of the cost of
// starting a small call. False, with no error set, when the call is not
// plain or an argument is of the wrong kind; the parser then reads it.
bool ReadExecuteArguments(PyObject* args, PyObject* kwargs, int* command, PyObject** data,
                          PyObject** idle, CallbackArgs* common) {
  static PyObject* names[EXECUTE_PARAMS] = {};
  for (size_t i = 0; i < EXECUTE_PARAMS; ++i) {
    if (!names[i] && !(names[i] = PyUnicode_InternFromString(EXECUTE_KEYWORDS[i]))) {
      PyErr_Clear();
      return false;
    }
  }
  PyObject* slots[EXECUTE_PARAMS] = {};
  if (!PlainArguments(args, kwargs, names, slots) || !slots[0] || !PyLong_CheckExact(slots[0])) {
    return false;
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(slots[0], &overflow);
  if (overflow != 0 || value < INT_MIN || value > INT_MAX) return false;
  if (slots[1] && !PyDict_Check(slots[1])) return false;
  if (slots[2] && !PyLong_CheckExact(slots[2])) return false;
  if (slots[2] && !ConvertTimeOut(slots[2], &common->fTimeout)) {
    PyErr_Clear();
    return false;
  }
  *command = int(value);
  *data = slots[1];
  common->fSuccess = slots[3];
  common->fError = slots[4];
  common->fProgress = slots[5];
  *idle = slots[6];
  common->fUserData = slots[7];
  return true;
}

PyObject* Client_execute(PyObject* self, PyObject* args, PyObject* kwargs) {
  int command = 0;
  PyObject* data = nullptr;
  PyObject* idle = nullptr;
  CallbackArgs common;
  common.fName = "execute";
  if (!ReadExecuteArguments(args, kwargs, &command, &data, &idle, &common) &&
      !PyArg_ParseTupleAndKeywords(args, kwargs, "i|O!O&OOOOO:execute",
                                   const_cast<char**>(EXECUTE_KEYWORDS), &command, &PyDict_Type,
                                   &data, ConvertTimeOut, &common.fTimeout, &common.fSuccess,
                                   &common.fError, &common.fProgress, &idle, &common.fUserData)) {
    return nullptr;
  }
  common.fCommand = command;
  CLU_Table input;
  if (data && !Table_FromPy(data, &input)) return nullptr;
  DSX_Client* client = ServerClient(self);
  // The reply goes straight from its binary form to script objects; the
  // synchronous form reads it once, finding its result code on the way.
  if (!common.IsAsync()) {
    DSX_Reply reply;
    DSX_Status status = WithoutGIL([&] {
      return client->ExecuteForUnreadReply(DSX_Command(command), &input, &reply,
                                           Bridge::SyncIdleCB, common.TimeOut());
    });
    PyRef result(status == CL_OK ? UnreadReply_ToPython(client, &reply, &status) : nullptr);
    LogCallEnded(self, common.fName, common.fCommand, status);
    if (status != CL_OK) return RaiseError(status, reply.fError);
    return result.Release();
  }
  return StartServerCall<DirectReplyResult, AsyncStart::HoldingGIL>(
      self, common, idle, [&](const auto& tail) {
        client->ExecuteForReply(DSX_Command(command), &input, tail.fSuccess, tail.fError,
                                tail.fProgress, Bridge::IdleCB, tail.fUserData, tail.fTimeOut);
      });
}

// ---- authenticate ----------------------------------------------------------------

PyObject* Client_authenticate(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* const keywords[] = {"username", "password", "success", "error",
                                         "progress", "userdata", "timeout", "new_password",
                                         nullptr};
  std::string userName, password, newPassword;
  PyObject* newPasswordObject = nullptr;
  CallbackArgs common;
  common.fName = "authenticate";
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&O&|OOOOO&O:authenticate",
                                   const_cast<char**>(keywords), ConvertString, &userName,
                                   ConvertString, &password, &common.fSuccess, &common.fError,
                                   &common.fProgress, &common.fUserData, ConvertTimeOut,
                                   &common.fTimeout, &newPasswordObject)) {
    return nullptr;
  }
  // None is the same as no new password.
  const bool changing = newPasswordObject && newPasswordObject != Py_None;
  if (changing && !ConvertString(newPasswordObject, &newPassword)) return nullptr;
  DSX_Client* client = ServerClient(self);
  return RunServerCall<TableResult>(
      self, common, nullptr,
      [&](TableResult& result) {
        return changing ? client->Authenticate(userName, password, newPassword, &result.fTable,
                                               common.TimeOut())
                        : client->Authenticate(userName, password, &result.fTable,
                                               common.TimeOut());
      },
      [&](const auto& tail) {
        tail.Apply([&](auto... rest) {
          if (changing) {
            client->Authenticate(userName, password, newPassword, rest...);
          } else {
            client->Authenticate(userName, password, rest...);
          }
        });
      });
}

// ---- The type ------------------------------------------------------------------

const PyMethodDef sOwnMethods[] = {
    {"list_servers", Method<Client_list_servers>(), KEYWORDS, doc_Client_list_servers},
    {"connect", Method<Client_connect>(), KEYWORDS, doc_Client_connect},
    {"disconnect", Method<Client_disconnect>(), METH_NOARGS, doc_Client_disconnect},
    // What a script reaches for first, as with a file or a database connection.
    {"close", Method<Client_disconnect>(), METH_NOARGS, doc_Client_close},
    {"get_id", Method<Client_get_id>(), METH_NOARGS, doc_Client_get_id},
    {"get_connection_info", Method<Client_get_connection_info>(), METH_NOARGS,
     doc_Client_get_connection_info},
    {"execute", Method<Client_execute>(), KEYWORDS, doc_Client_execute},
    {"interrupt", Method<Client_interrupt>(), METH_NOARGS, doc_Client_interrupt},
    {"hold_requests", Method<Client_hold_requests>(), METH_NOARGS, doc_Client_hold_requests},
    {"release_requests", Method<Client_release_requests>(), METH_NOARGS,
     doc_Client_release_requests},
    {"authenticate", Method<Client_authenticate>(), KEYWORDS, doc_Client_authenticate},
    {"__enter__", Method<Client_enter>(), METH_NOARGS, doc_Client_enter},
    {"__exit__", Method<Client_exit>(), METH_VARARGS, doc_Client_exit},
};

// The methods of the type: its own, then the database rows (with their
// terminating entry). Filled once, before the type is made.
std::vector<PyMethodDef> sClientMethods;

PyGetSetDef sClientGetSets[] = {
    {"row_factory", Client_get_row_factory, Client_set_row_factory, doc_Client_row_factory,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot sClientSlots[] = {
    {Py_tp_doc, const_cast<char*>(doc_Client)},
    {Py_tp_new, Slot<Client_new>()},
    {Py_tp_dealloc, Slot<Client_dealloc>()},
    {Py_tp_traverse, Slot<Client_traverse>()},
    {Py_tp_clear, Slot<Client_clear>()},
    {Py_tp_getset, sClientGetSets},
    {Py_tp_repr, Slot<Client_repr>()},
    {Py_tp_methods, nullptr},  // sClientMethods
    {0, nullptr},
};

PyType_Spec sClientSpec = {
    "_tovralib.Client", sizeof(ClientObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    sClientSlots,
};

}  // namespace

int SetupClientType(PyObject* module) {
  if (sClientMethods.empty()) {
    sClientMethods.assign(std::begin(sOwnMethods), std::end(sOwnMethods));
    for (const PyMethodDef* row = gDatabaseMethods;; ++row) {
      sClientMethods.push_back(*row);
      if (!row->ml_name) break;
    }
  }
  for (PyType_Slot& slot : sClientSlots) {
    if (slot.slot == Py_tp_methods) slot.pfunc = sClientMethods.data();
  }
  sClientType = AddType(module, "Client", &sClientSpec);
  return sClientType ? 0 : -1;
}

}  // namespace DSX
