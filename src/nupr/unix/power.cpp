// The power-callback registry and its D-Bus listener.
//
// The listener owns its connection alone: it waits with poll() on the bus
// descriptor and on a wake-up pipe, so stopping it never touches the
// connection from another thread. Deliveries copy the registry and call the
// callbacks with no lock held; a remover waits for a delivery in progress,
// so a removed callback is never called after CL_RemovePowerCallback.

#include "nupr/system/power.h"

#include <dbus/dbus.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "nupr/runtime/condition.h"
#include "nupr/runtime/lock.h"
#include "nupr/runtime/thread.h"

namespace {

constexpr uint32_t WAIT_MS = 1000;

// Only the owners of the services' well-known names are heard: any other
// client of the bus could otherwise fake a suspend.
constexpr const char* MATCH_UPOWER =
    "type='signal',sender='org.freedesktop.UPower',interface='org.freedesktop.UPower'";
constexpr const char* MATCH_LOGIN1 =
    "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager'";

struct Record {
  CL_PowerCallback fCallback;
  void* fParam;
};

struct Listener {
  CL_ThreadID fID = 0;
  int fWake[2] = {-1, -1};
  std::atomic<bool> fStop{false};
  bool fDetached = false;  // under the registry lock: the thread frees itself

  ~Listener() {
    for (int fd : fWake) {
      if (fd >= 0) close(fd);
    }
  }
  void RequestStop() {
    fStop.store(true);
    char byte = 0;
    while (write(fWake[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
};

struct Registry {
  CL_Mutex fLock;
  CL_Condition fDelivered;
  Record fRecords[CL_POWER_MAX_CALLBACKS];
  int fCount = 0;
  Listener* fListener = nullptr;
  int fDeliveries = 0;
  CL_ThreadID fDeliveringThread = 0;
};

// Never destroyed: a listener may still run while the process exits.
Registry& GetRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

int Deliver(int state) {
  Registry& r = GetRegistry();
  Record snapshot[CL_POWER_MAX_CALLBACKS];
  int count;
  {
    CL_AutoLocker locker(r.fLock);
    count = r.fCount;
    for (int i = 0; i < count; ++i) snapshot[i] = r.fRecords[i];
    ++r.fDeliveries;
    r.fDeliveringThread = CL_Thread::CurrentID();
  }
  int result = 0;
  for (int i = 0; i < count; ++i) {
    if (int rc = snapshot[i].fCallback(state, snapshot[i].fParam)) result = rc;
  }
  {
    CL_AutoLocker locker(r.fLock);
    --r.fDeliveries;
    r.fDeliveringThread = 0;
    r.fDelivered.Broadcast();
  }
  return result;
}

// The sleep state a message announces, or 0 for any other message.
int StateOf(DBusMessage* message) {
  if (dbus_message_is_signal(message, "org.freedesktop.UPower", "Resuming")) {
    return CL_POWER_RESUME;
  }
  if (dbus_message_is_signal(message, "org.freedesktop.UPower", "Sleeping")) {
    return CL_POWER_SLEEP;
  }
  if (dbus_message_is_signal(message, "org.freedesktop.login1.Manager", "PrepareForSleep")) {
    DBusError error;
    dbus_error_init(&error);
    dbus_bool_t sleeping = FALSE;
    if (!dbus_message_get_args(message, &error, DBUS_TYPE_BOOLEAN, &sleeping,
                               DBUS_TYPE_INVALID)) {
      dbus_error_free(&error);
      return 0;
    }
    return sleeping ? CL_POWER_SLEEP : CL_POWER_RESUME;
  }
  return 0;
}

DBusConnection* OpenBus() {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  if (!connection) {
    dbus_error_free(&error);
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  for (const char* rule : {MATCH_UPOWER, MATCH_LOGIN1}) {
    dbus_bus_add_match(connection, rule, &error);
    if (dbus_error_is_set(&error)) {
      dbus_error_free(&error);
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
      return nullptr;
    }
  }
  return connection;
}

// Delivers the states of the messages received so far, unless a stop was
// asked for meanwhile.
void DrainMessages(DBusConnection* connection, Listener* listener) {
  while (DBusMessage* message = dbus_connection_pop_message(connection)) {
    int state = StateOf(message);
    dbus_message_unref(message);
    if (state && !listener->fStop.load()) Deliver(state);
  }
}

void Listen(Listener* listener) {
  DBusConnection* connection = OpenBus();
  if (!connection) return;
  int busFD = -1;
  if (dbus_connection_get_unix_fd(connection, &busFD)) {
    while (!listener->fStop.load()) {
      DrainMessages(connection, listener);
      pollfd fds[2] = {{busFD, POLLIN, 0}, {listener->fWake[0], POLLIN, 0}};
      int rc = poll(fds, 2, int(WAIT_MS));
      if (rc < 0 && errno != EINTR) break;
      if (listener->fStop.load()) break;
      // Reads what arrived without blocking; false once the bus is gone.
      if (!dbus_connection_read_write(connection, 0)) break;
      DrainMessages(connection, listener);
      if (!dbus_connection_get_is_connected(connection)) break;
    }
  }
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

int ListenerMain(void* param) {
  Listener* listener = static_cast<Listener*>(param);
  Listen(listener);
  bool detached;
  {
    Registry& r = GetRegistry();
    CL_AutoLocker locker(r.fLock);
    detached = listener->fDetached;
  }
  if (detached) delete listener;
  return 0;
}

Listener* StartListener() {
  dbus_threads_init_default();
  Listener* listener = new Listener;
  if (pipe2(listener->fWake, O_CLOEXEC | O_NONBLOCK) != 0) {
    delete listener;
    return nullptr;
  }
  listener->fID = CL_Thread::Spawn("Power listener", 1, 0, ListenerMain, listener);
  if (listener->fID == 0) {
    delete listener;
    return nullptr;
  }
  return listener;
}

}  // namespace

CL_Status CL_AddPowerCallback(CL_PowerCallback callback, void* param) {
  Registry& r = GetRegistry();
  CL_AutoLocker locker(r.fLock);
  if (r.fCount == CL_POWER_MAX_CALLBACKS) return CL_ERROR_GENERIC;
  if (r.fCount == 0) {
    r.fListener = StartListener();
    if (!r.fListener) return CL_ERROR_GENERIC;
  }
  r.fRecords[r.fCount++] = Record{callback, param};
  return CL_OK;
}

CL_Status CL_RemovePowerCallback(CL_PowerCallback callback) {
  Registry& r = GetRegistry();
  Listener* stopping = nullptr;
  {
    CL_AutoLocker locker(r.fLock);
    int index = 0;
    while (index < r.fCount && r.fRecords[index].fCallback != callback) ++index;
    if (index == r.fCount) return CL_ERROR_GENERIC;
    for (int i = index + 1; i < r.fCount; ++i) r.fRecords[i - 1] = r.fRecords[i];
    --r.fCount;
    const bool fromCallback = r.fDeliveries > 0 && r.fDeliveringThread == CL_Thread::CurrentID();
    if (r.fCount == 0) stopping = std::exchange(r.fListener, nullptr);
    if (fromCallback) {
      // The listener is this thread: it cannot be joined here.
      if (stopping) {
        stopping->fDetached = true;
        stopping->RequestStop();
        CL_Thread::Detach(stopping->fID);
      }
      return CL_OK;
    }
    if (!stopping) {
      while (r.fDeliveries > 0) r.fDelivered.Wait(&r.fLock);
      return CL_OK;
    }
  }
  stopping->RequestStop();
  CL_Thread::Wait(stopping->fID);
  delete stopping;
  return CL_OK;
}
