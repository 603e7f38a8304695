// Private to the network sources: the platform's list of interface
// addresses.
#pragma once

#include <vector>

#include "nupr/transport/net_address.h"

// Appends every IPv4 address of the machine's interfaces (port 0) to `list`.
// False when the platform's list cannot be read (`list` unchanged).
bool CL_ReadIPv4Addresses(std::vector<CL_NetAddress>& list);
