/*
 * Tests the power callback registry, which holds up to CL_POWER_MAX_CALLBACKS callbacks that hear
 * sleep and resume states taken from UPower and login1 signals on the system bus. Most tests start
 * a private dbus-daemon on a socket in a temporary folder and point DBUS_SYSTEM_BUS_ADDRESS at it.
 * They then register Received or Blocking callbacks and have an Emitter connection send the
 * signals. The listener subscribes on its own thread, so WaitUntilHeard sends "Sleeping" probes
 * until one arrives, and AfterProbes strips those leading probe states before comparing. Removing
 * the last callback stops and joins the listener, and a later add starts a new one.
 */
#include "nupr/system/power.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nupr/init.h"
#include "test_util.h"

// Passed to posix_spawnp so the daemon inherits this process's environment.
extern char** environ;

namespace {

// Each test runs in a process of its own: libdbus reads the bus address
// once per process, so every test sets it before anything connects.
void UseBusAt(const std::string& address) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
}

// A dbus-daemon of our own on a socket in a temporary folder.
class PrivateBus {
 public:
  // Returns false if the folder cannot be made, the daemon cannot be spawned, or no connection is
  // accepted within Eventually's wait.
  bool Start() {
    char pattern[] = "/tmp/power_test.XXXXXX";
    if (!mkdtemp(pattern)) return false;
    fDir = pattern;
    fSocket = fDir + "/bus";
    // The config makes a system-type bus on the socket with EXTERNAL authentication. It lets every
    // user own names and send and receive method calls, signals and replies, so the Emitter can
    // claim the service names.
    std::ofstream(fDir + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>system</type>\n"
           "  <listen>unix:path=" << fSocket << "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_type=\"method_call\"/>\n"
           "    <allow send_type=\"signal\"/>\n"
           "    <allow send_requested_reply=\"true\"/>\n"
           "    <allow receive_type=\"method_call\"/>\n"
           "    <allow receive_type=\"signal\"/>\n"
           "    <allow receive_requested_reply=\"true\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    const std::string config = "--config-file=" + fDir + "/bus.conf";
    // --nofork keeps the daemon as the spawned process, so fPID is the pid that Stop kills and
    // reaps. --nopidfile writes no pid file.
    const char* argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--nopidfile", nullptr};
    if (posix_spawnp(&fPID, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv),
                     environ) != 0) {
      // Reset so Stop and the destructor do nothing for a daemon that never started.
      fPID = 0;
      return false;
    }
    // The socket file appears before the daemon listens on it: wait until a
    // connection is accepted.
    return Eventually([&] {
      // Each attempt uses a fresh socket and closes it, whether or not connect succeeded.
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      snprintf(address.sun_path, sizeof address.sun_path, "%s", fSocket.c_str());
      bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(fd);
      return accepted;
    });
  }

  // SIGTERM and waitpid end and reap the daemon. Setting fPID to 0 makes later calls do nothing,
  // so the destructor can follow an explicit Stop.
  void Stop() {
    if (fPID == 0) return;
    kill(fPID, SIGTERM);
    int status;
    waitpid(fPID, &status, 0);
    fPID = 0;
  }

  ~PrivateBus() {
    Stop();
    // The folder is removed only when Start got far enough to name it.
    if (!fDir.empty()) system(("rm -rf '" + fDir + "'").c_str());
  }

  std::string Address() const { return "unix:path=" + fSocket; }

 private:
  std::string fDir;
  std::string fSocket;
  pid_t fPID = 0;
};

// A client of the private bus that sends the services' signals, owning
// their names when asked to.
class Emitter {
 public:
  // A private connection must be closed before its last unref, which the destructor does.
  // dbus_bus_register gives the connection its unique name on the bus.
  bool Connect(const std::string& address, bool ownNames) {
    DBusError error;
    dbus_error_init(&error);
    fConnection = dbus_connection_open_private(address.c_str(), &error);
    if (!fConnection || !dbus_bus_register(fConnection, &error)) {
      dbus_error_free(&error);
      return false;
    }
    if (!ownNames) return true;
    // Both service names are claimed with DO_NOT_QUEUE. Any reply other than primary owner fails
    // the connect, for example when another connection already holds the name.
    for (const char* name : {"org.freedesktop.UPower", "org.freedesktop.login1"}) {
      int rc = dbus_bus_request_name(fConnection, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
      if (rc != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        dbus_error_free(&error);
        return false;
      }
    }
    return true;
  }
  ~Emitter() {
    if (fConnection) {
      dbus_connection_close(fConnection);
      dbus_connection_unref(fConnection);
    }
  }

  void UPower(const char* member) {
    // member is the signal name on the UPower interface, such as "Sleeping" or "Resuming".
    Send(dbus_message_new_signal("/org/freedesktop/UPower", "org.freedesktop.UPower", member));
  }
  void PrepareForSleep(bool sleeping) {
    DBusMessage* message = dbus_message_new_signal(
        "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
    // The C++ bool is widened to the D-Bus boolean type before its address is passed.
    dbus_bool_t value = sleeping;
    dbus_message_append_args(message, DBUS_TYPE_BOOLEAN, &value, DBUS_TYPE_INVALID);
    Send(message);
  }
  // PrepareForSleep with a text where the boolean belongs.
  void MalformedPrepareForSleep() {
    DBusMessage* message = dbus_message_new_signal(
        "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
    const char* text = "yes";
    dbus_message_append_args(message, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    Send(message);
  }

 private:
  // Flushing before returning puts each signal on the bus in the order of the calls. The unref
  // drops this function's reference to the message.
  void Send(DBusMessage* message) {
    dbus_connection_send(fConnection, message, nullptr);
    dbus_connection_flush(fConnection);
    dbus_message_unref(message);
  }

  DBusConnection* fConnection = nullptr;
};

struct Received {
  std::mutex fLock;
  std::vector<int> fStates;

  // Matches the callback signature: param is the Received passed at registration. The lock is
  // needed because calls arrive on the listener thread while the test thread reads.
  static int Record(int state, void* param) {
    Received* received = static_cast<Received*>(param);
    std::lock_guard<std::mutex> guard(received->fLock);
    received->fStates.push_back(state);
    return 0;
  }
  // Returns a copy, so callers inspect the states without holding the lock.
  std::vector<int> States() {
    std::lock_guard<std::mutex> guard(fLock);
    return fStates;
  }
};

// Sends "Sleeping" until the listener has shown that it hears the bus; the
// listener subscribes on its own thread, so nothing says when it is ready.
bool WaitUntilHeard(Emitter* emitter, Received* received) {
  return Eventually([&] {
    emitter->UPower("Sleeping");
    // The 20 ms pause gives each probe time to be delivered before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !received->States().empty();
  });
}

// The states after the leading run of probe states.
std::vector<int> AfterProbes(const std::vector<int>& states) {
  // For example {SLEEP, SLEEP, RESUME, SLEEP} gives {RESUME, SLEEP}: only the leading run is
  // dropped, so later SLEEP states stay.
  size_t i = 0;
  while (i < states.size() && states[i] == CL_POWER_SLEEP) ++i;
  return std::vector<int>(states.begin() + long(i), states.end());
}

TEST(PowerTest, RegistryHoldsSixteenCallbacks) {
  CL_Init();
  // An address where no bus can exist, so this test depends on no daemon.
  UseBusAt("unix:path=/nonexistent/tovralib-test-bus");
  auto callback = [](int, void*) { return 0; };
  auto other = [](int, void*) { return 1; };
  // Removing from an empty registry fails.
  EXPECT_EQ(CL_RemovePowerCallback(callback), CL_ERROR_GENERIC);
  // The same function can be added repeatedly, each add filling one slot. After
  // CL_POWER_MAX_CALLBACKS adds, a further add fails, and a function never added cannot be
  // removed.
  for (int i = 0; i < CL_POWER_MAX_CALLBACKS; ++i) {
    EXPECT_EQ(CL_AddPowerCallback(callback, nullptr), CL_OK) << i;
  }
  EXPECT_EQ(CL_AddPowerCallback(other, nullptr), CL_ERROR_GENERIC);
  EXPECT_EQ(CL_RemovePowerCallback(other), CL_ERROR_GENERIC);
  for (int i = 0; i < CL_POWER_MAX_CALLBACKS; ++i) {
    // Each remove takes out one entry, so it takes as many removes as adds.
    EXPECT_EQ(CL_RemovePowerCallback(callback), CL_OK) << i;
  }
  EXPECT_EQ(CL_RemovePowerCallback(callback), CL_ERROR_GENERIC);
  // The listener can start again after it stopped.
  EXPECT_EQ(CL_AddPowerCallback(callback, nullptr), CL_OK);
  EXPECT_EQ(CL_RemovePowerCallback(callback), CL_OK);
}

TEST(PowerTest, SignalsOfTheServicesBecomeStates) {
  CL_Init();
  PrivateBus bus;
  ASSERT_TRUE(bus.Start()) << "dbus-daemon could not be started";
  UseBusAt(bus.Address());
  Received first, second;
  // Both entries use the same function with different params. Removal is by function alone, and
  // the later check expects the entry for first to be the one removed.
  ASSERT_EQ(CL_AddPowerCallback(Received::Record, &first), CL_OK);
  ASSERT_EQ(CL_AddPowerCallback(Received::Record, &second), CL_OK);
  Emitter emitter;
  ASSERT_TRUE(emitter.Connect(bus.Address(), true));
  // Only first is waited on. Any probes that second heard are dropped by AfterProbes.
  ASSERT_TRUE(WaitUntilHeard(&emitter, &first));

  emitter.UPower("Resuming");
  emitter.PrepareForSleep(true);
  emitter.MalformedPrepareForSleep();  // ignored
  emitter.UPower("Unrelated");         // ignored
  emitter.PrepareForSleep(false);
  emitter.UPower("Resuming");
  // "Resuming" gives RESUME, PrepareForSleep(true) gives SLEEP, and PrepareForSleep(false) gives
  // RESUME. The malformed and unrelated signals add nothing.
  const std::vector<int> expected = {CL_POWER_RESUME, CL_POWER_SLEEP, CL_POWER_RESUME,
                                     CL_POWER_RESUME};
  // Waits for at least four states, then compares exactly, so any extra state fails the test.
  ASSERT_TRUE(Eventually([&] { return AfterProbes(first.States()).size() >= 4; }));
  EXPECT_EQ(AfterProbes(first.States()), expected);
  ASSERT_TRUE(Eventually([&] { return AfterProbes(second.States()).size() >= 4; }));
  EXPECT_EQ(AfterProbes(second.States()), expected);

  // A removed callback hears nothing more; the other one still does.
  EXPECT_EQ(CL_RemovePowerCallback(Received::Record), CL_OK);
  const size_t firstCount = first.States().size();
  emitter.UPower("Sleeping");
  emitter.UPower("Resuming");
  // The probe-free run of second grows from 4 to 6 with the Sleeping and Resuming just sent.
  ASSERT_TRUE(Eventually([&] { return AfterProbes(second.States()).size() >= 6; }));
  EXPECT_EQ(first.States().size(), firstCount);
  EXPECT_EQ(CL_RemovePowerCallback(Received::Record), CL_OK);
}

TEST(PowerTest, SignalsFromOtherSendersAreIgnored) {
  CL_Init();
  PrivateBus bus;
  ASSERT_TRUE(bus.Start()) << "dbus-daemon could not be started";
  UseBusAt(bus.Address());
  Received received;
  ASSERT_EQ(CL_AddPowerCallback(Received::Record, &received), CL_OK);
  Emitter owner, impostor;
  ASSERT_TRUE(owner.Connect(bus.Address(), true));
  // The impostor does not own the service names, so its signals carry a different sender than the
  // names' owner.
  ASSERT_TRUE(impostor.Connect(bus.Address(), false));
  ASSERT_TRUE(WaitUntilHeard(&owner, &received));
  impostor.UPower("Resuming");
  impostor.PrepareForSleep(false);
  owner.PrepareForSleep(false);  // the marker that the impostor's went before
  ASSERT_TRUE(Eventually([&] { return !AfterProbes(received.States()).empty(); }));
  // Exactly one RESUME, from the owner, so neither of the impostor's two signals was delivered.
  EXPECT_EQ(AfterProbes(received.States()), std::vector<int>{CL_POWER_RESUME});
  EXPECT_EQ(CL_RemovePowerCallback(Received::Record), CL_OK);
}

TEST(PowerTest, BusGoingAwayEndsTheListenerQuietly) {
  CL_Init();
  PrivateBus bus;
  ASSERT_TRUE(bus.Start()) << "dbus-daemon could not be started";
  UseBusAt(bus.Address());
  Received received;
  ASSERT_EQ(CL_AddPowerCallback(Received::Record, &received), CL_OK);
  {
    // The emitter's connection closes at the brace, before the daemon stops.
    Emitter emitter;
    ASSERT_TRUE(emitter.Connect(bus.Address(), true));
    ASSERT_TRUE(WaitUntilHeard(&emitter, &received));
  }
  // Killing the daemon breaks the listener's connection.
  bus.Stop();
  // Removing joins the listener: it must have left its wait.
  EXPECT_EQ(CL_RemovePowerCallback(Received::Record), CL_OK);
  // With no bus at all, registering still works and delivers nothing.
  ASSERT_EQ(CL_AddPowerCallback(Received::Record, &received), CL_OK);
  EXPECT_EQ(CL_RemovePowerCallback(Received::Record), CL_OK);
}

// Records the state, then removes itself from inside the delivery on the listener thread. The test
// needs this call to return.
int RemoveItself(int state, void* param) {
  Received::Record(state, param);
  CL_RemovePowerCallback(RemoveItself);
  return 0;
}

TEST(PowerTest, CallbackMayRemoveItselfDuringDelivery) {
  CL_Init();
  PrivateBus bus;
  ASSERT_TRUE(bus.Start()) << "dbus-daemon could not be started";
  UseBusAt(bus.Address());
  Received received;
  ASSERT_EQ(CL_AddPowerCallback(RemoveItself, &received), CL_OK);
  Emitter emitter;
  ASSERT_TRUE(emitter.Connect(bus.Address(), true));
  ASSERT_TRUE(WaitUntilHeard(&emitter, &received));
  // It was the last one: the listener ended by itself and a new one starts.
  EXPECT_EQ(CL_RemovePowerCallback(RemoveItself), CL_ERROR_GENERIC);
  Received again;
  ASSERT_EQ(CL_AddPowerCallback(Received::Record, &again), CL_OK);
  ASSERT_TRUE(WaitUntilHeard(&emitter, &again));
  // Only the probe that triggered the removal was recorded. Later probes reached no callback for
  // received.
  EXPECT_EQ(received.States().size(), 1u);
  EXPECT_EQ(CL_RemovePowerCallback(Received::Record), CL_OK);
}

// Flags shared between the listener thread running Hold and the test thread, without a lock, hence
// atomics.
struct Blocking {
  std::atomic<bool> fEntered{false};
  std::atomic<bool> fRelease{false};
  std::atomic<bool> fLeft{false};

  static int Hold(int, void* param) {
    Blocking* self = static_cast<Blocking*>(param);
    // Waits in 1 ms steps until released, keeping a delivery in progress.
    self->fEntered = true;
    while (!self->fRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    self->fLeft = true;
    return 0;
  }
};

TEST(PowerTest, RemovingWaitsForTheDeliveryInProgress) {
  CL_Init();
  PrivateBus bus;
  ASSERT_TRUE(bus.Start()) << "dbus-daemon could not be started";
  UseBusAt(bus.Address());
  Blocking blocking;
  Received other;
  ASSERT_EQ(CL_AddPowerCallback(Blocking::Hold, &blocking), CL_OK);
  ASSERT_EQ(CL_AddPowerCallback(Received::Record, &other), CL_OK);
  Emitter emitter;
  ASSERT_TRUE(emitter.Connect(bus.Address(), true));
  // Probes until Hold has been entered. Hold does not return until released, so later probes queue
  // behind it.
  ASSERT_TRUE(Eventually([&] {
    emitter.UPower("Sleeping");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return blocking.fEntered.load();
  }));
  std::atomic<bool> removed{false};
  // The remove runs on another thread because it is expected to block until Hold returns.
  std::thread remover([&] {
    EXPECT_EQ(CL_RemovePowerCallback(Blocking::Hold), CL_OK);
    removed = true;
  });
  // 100 ms gives a remove that did not wait the chance to finish. If it had, removed would already
  // be true.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(removed.load());  // the callback is still running
  blocking.fRelease = true;
  remover.join();
  // fLeft is true after the join, so the remove returned only after Hold had left.
  EXPECT_TRUE(blocking.fLeft.load());
  // Removing the remaining entry lets the listener end before the bus is stopped.
  EXPECT_EQ(CL_RemovePowerCallback(Received::Record), CL_OK);
}

}  // namespace
