// The Client's records on logging.getLogger("tovralib").

#include "client_log.h"

#include <cstdarg>
#include <cstring>
#include <utility>

#include "client.h"
#include "dsx/errors.h"

namespace DSX {
namespace {

// The levels of the logging module.
constexpr int LOG_DEBUG = 10;
constexpr int LOG_INFO = 20;

// Keeps the pending exception, if any, aside for its lifetime.
class KeepException {
 public:
  KeepException() { PyErr_Fetch(&fType, &fValue, &fTraceback); }
  ~KeepException() {
    PyErr_Clear();
    PyErr_Restore(fType, fValue, fTraceback);
  }
  KeepException(const KeepException&) = delete;
  KeepException& operator=(const KeepException&) = delete;

 private:
  PyObject* fType = nullptr;
  PyObject* fValue = nullptr;
  PyObject* fTraceback = nullptr;
};

// logging.getLogger("tovralib"), looked up once (borrowed); null with an
// error set when it cannot be had.
PyObject* Logger() {
  static PyObject* logger = nullptr;
  if (!logger) {
    PyRef logging(PyImport_ImportModule("logging"));
    if (logging) logger = PyObject_CallMethod(logging.Get(), "getLogger", "s", "tovralib");
  }
  return logger;
}

bool Enabled(int level) {
  PyObject* logger = Logger();
  PyRef enabled(logger ? PyObject_CallMethod(logger, "isEnabledFor", "i", level) : nullptr);
  return enabled && PyObject_IsTrue(enabled.Get()) == 1;
}

// logger.log(level, message, *arguments), with the arguments made by
// Py_BuildValue from `types` (one format unit per argument).
void Write(int level, const char* message, const char* types, ...) {
  PyObject* logger = Logger();
  if (!logger) return;
  va_list list;
  va_start(list, types);
  PyRef arguments(Py_VaBuildValue(types, list));
  va_end(list);
  if (!arguments) return;
  PyRef head(Py_BuildValue("(is)", level, message));
  PyRef all(head ? PySequence_Concat(head.Get(), arguments.Get()) : nullptr);
  PyRef log(all ? PyObject_GetAttrString(logger, "log") : nullptr);
  PyRef result(log ? PyObject_Call(log.Get(), all.Get(), nullptr) : nullptr);
}

// The address of `client` for a record (a new reference): "host:port" of
// its last connect, or "?" when it has none.
PyObject* AddressOf(PyObject* client) {
  PyObject* address = client ? reinterpret_cast<ClientObject*>(client)->fAddress : nullptr;
  if (!address) return PyUnicode_FromString("?");
  Py_INCREF(address);
  return address;
}

// The name of the user authenticated in the session of `client` (the
// session holds no password).
std::string UserOf(PyObject* client) {
  DSX_Client* server = ServerClient(client);
  CLU_Table user;
  WithoutGIL([&] { server->GetSession(nullptr, nullptr, &user); });
  const CLU_Table& view = user;
  return view.GetString("name");
}

}  // namespace

void SetLogAddress(PyObject* client, const std::string& host, uint16_t port) {
  KeepException keep;
  PyObject* address = PyUnicode_FromFormat("%s:%d", host.c_str(), int(port));
  if (!address) return;
  PyRef previous(std::exchange(reinterpret_cast<ClientObject*>(client)->fAddress, address));
}

void LogCallEnded(PyObject* client, const char* name, int command, int status) {
  if (!name) return;
  const bool connect = std::strcmp(name, "connect") == 0;
  const bool authenticate = std::strcmp(name, "authenticate") == 0;
  // An ordinary request that succeeded: nothing to say, no Python call.
  if (status == 0 && !connect && !authenticate) return;
  const int level = status == 0 || connect || authenticate || status == CL_ERROR_TIMEOUT
                        ? LOG_INFO
                        : LOG_DEBUG;
  KeepException keep;
  if (!Enabled(level)) return;
  PyRef address(AddressOf(client));
  if (!address) return;
  if (status == 0 && connect) {
    const uint32_t id = WithoutGIL([client] { return ServerClient(client)->GetID(); });
    Write(level, "connected to %s, session %d", "(Ok)", address.Get(), (unsigned long)id);
    return;
  }
  if (status == 0) {
    const std::string user = UserOf(client);
    Write(level, "authenticated as %r on %s", "(s#O)", user.data(), Py_ssize_t(user.size()),
          address.Get());
    return;
  }
  const std::string text = GetError(status);
  PyRef method(command >= 0 ? PyUnicode_FromFormat("%s(%d)", name, command)
                            : PyUnicode_FromString(name));
  if (!method) return;
  Write(level,
        status == CL_ERROR_TIMEOUT ? "%s on %s timed out: [%d] %s" : "%s on %s failed: [%d] %s",
        "(OOis#)", method.Get(), address.Get(), status, text.data(), Py_ssize_t(text.size()));
}

void LogDisconnected(PyObject* client, uint32_t id) {
  KeepException keep;
  if (!Enabled(LOG_INFO)) return;
  PyRef address(AddressOf(client));
  if (address) {
    Write(LOG_INFO, "disconnected from %s, session %d", "(Ok)", address.Get(),
          (unsigned long)id);
  }
}

}  // namespace DSX
