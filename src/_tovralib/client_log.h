// Log records of the Client on the package's logger,
// logging.getLogger("tovralib"): INFO for the session's set-up and teardown
// (connect, disconnect, the result of an authentication) and for requests
// that timed out; DEBUG for the other requests that failed. A record names
// the server's address, the method (with the command of execute) and the
// code with the catalogue's text of it; never a password, a query's text or
// parameters, or a server's own error text (which may quote the query).
//
// Cheap when logging is off: the logger is asked whether it is enabled for
// the level before anything else is made, and the success of an ordinary
// request writes nothing and makes no Python call at all.
//
// Every function here needs the interpreter lock; none of them changes a
// pending exception, and a failure inside the logging machinery is dropped.
#pragma once

#include "module.h"

#include <cstdint>
#include <string>

namespace DSX {

// Records "host:port" as the address of `client` (a Client) for the records
// that follow: set by connect before it starts.
void SetLogAddress(PyObject* client, const std::string& host, uint16_t port);

// The end of a call of `client` (a Client, or null for none) to the method
// `name` (null: nothing is written), with `command` the command number of
// execute (-1 for the other methods) and `status` its result code.
void LogCallEnded(PyObject* client, const char* name, int command, int status);

// `client` ended its session `id` (not 0) through disconnect.
void LogDisconnected(PyObject* client, uint32_t id);

}  // namespace DSX
