// Suspend and resume notifications.
//
// Callbacks registered here are told when the system is about to sleep
// (CL_POWER_SLEEP) and when it has resumed (CL_POWER_RESUME). While at least
// one callback is registered a thread named "Power listener" holds a private
// connection to the D-Bus system bus (DBUS_SYSTEM_BUS_ADDRESS, when set,
// names it) and turns the UPower "Sleeping"/"Resuming" signals and the login1
// "PrepareForSleep" signal into these states. Without a bus, or once the bus
// has gone away, nothing is delivered and registration still succeeds.
//
// Callbacks run on the listener thread, one after the other in registration
// order, with no lock held: a callback may register or remove callbacks.
// Once CL_RemovePowerCallback has returned on any other thread, the callback
// it removed is not running and will not be called again.
#pragma once

#include "nupr/runtime/errors.h"

enum CL_PowerState : int {
  CL_POWER_SLEEP = 1,
  CL_POWER_RESUME = 2,
};

// Called with a CL_PowerState and the `param` it was registered with. The
// result is collected by the listener and otherwise ignored.
typedef int (*CL_PowerCallback)(int state, void* param);

constexpr int CL_POWER_MAX_CALLBACKS = 16;

// Registers `callback` (the same one may be registered more than once).
// Returns 0, or -1 when 16 are registered already or the listener thread
// cannot be started.
CL_Status CL_AddPowerCallback(CL_PowerCallback callback, void* param);

// Removes the first registration of `callback`; -1 when it has none. Removing
// the last one stops the listener and waits for it to end (except when called
// from a callback, where the listener ends by itself).
CL_Status CL_RemovePowerCallback(CL_PowerCallback callback);
