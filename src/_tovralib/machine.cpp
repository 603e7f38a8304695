// The module functions over the machine and its network: host_lookup,
// get_network_interfaces, get_machine_uuid and get_system_info.

#include "machine.h"

#include <string>
#include <string_view>
#include <vector>

#include "docs.h"
#include "dsx/support.h"
#include "nupr/system/machine.h"
#include "nupr/transport/net_interface.h"
#include "convert.h"

namespace DSX {
namespace {

// Parses `address` into a std::string through ConvertString, so a bad argument fails before any
// lookup starts. The result goes back to Python through TextFromCLU.
PyObject* host_lookup(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"address", nullptr};
  std::string address;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&:host_lookup", const_cast<char**>(keywords),
                                   ConvertString, &address)) {
    return nullptr;
  }
  // The lookup may block, so it runs with the interpreter lock released. `address` is captured by
  // reference; WithoutGIL hands back the lambda's result, so the lambda has finished before
  // `address` goes out of scope.
  const std::string result = WithoutGIL([&address] { return CL_NetAddress::Lookup(address); });
  return TextFromCLU(result);
}

// Capacity handed to Enumerate: the buffer holds at most 32 interfaces.
constexpr uint32_t MAX_INTERFACES = 32;

// Builds every value first, then moves each into a PyRef, so each one is released even when an
// earlier value or insertion failed. Returns null with the error set on any failure.
PyObject* InterfaceDict(const CL_NetInterface& nic) {
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  const std::pair<const char*, PyObject*> items[] = {
      {"name", TextFromCLU(nic.fName)},
      {"mac", PyBytes_FromStringAndSize(reinterpret_cast<const char*>(nic.fMAC),
                                        CL_NetInterface::MAC_SIZE)},
      {"address", TextFromCLU(nic.fAddress.GetIP())},
      {"netmask", TextFromCLU(nic.fNetmask.GetIP())},
      {"broadcast", TextFromCLU(nic.fBroadcast.GetIP())},
      {"features", PyLong_FromUnsignedLong(nic.fFeatures)},
  };
  bool ok = true;
  for (const auto& [key, value] : items) {
    PyRef owned(value);
    // Once `ok` is false, the remaining values are only released, not inserted.
    ok = ok && owned && PyDict_SetItemString(dict.Get(), key, owned.Get()) == 0;
  }
  return ok ? dict.Release() : nullptr;
}

PyObject* get_network_interfaces(PyObject*, PyObject*, PyObject*) {
  // Default-constructed entries for Enumerate to fill; `count` says how many it filled.
  std::vector<CL_NetInterface> nics(MAX_INTERFACES);
  const uint32_t count =
      WithoutGIL([&nics] { return CL_NetInterface::Enumerate(nics.data(), MAX_INTERFACES); });
  PyRef tuple(PyTuple_New(count));
  if (!tuple) return nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    PyObject* dict = InterfaceDict(nics[i]);
    // Returning here drops the tuple; its slots that are still empty are null, which tuple
    // deallocation skips.
    if (!dict) return nullptr;
    // SET_ITEM steals the dict's reference.
    PyTuple_SET_ITEM(tuple.Get(), i, dict);
  }
  return tuple.Release();
}

PyObject* get_machine_uuid(PyObject*, PyObject*) {
  // May ask D-Bus for the machine id.
  const std::string text = WithoutGIL([] { return DSX::GetComputerUUID().Get(); });
  return TextFromCLU(text);
}

PyObject* get_system_info(PyObject*, PyObject*) {
  // The first call runs lsb_release and may read a file.
  const std::string spec = WithoutGIL([] {
    CL_ComputerInfo info;
    CL_GetComputerInfo(&info);
    return info.fOSSpec;
  });
  return TextFromCLU(spec);
}

PyMethodDef sMachineFunctions[] = {
    {"host_lookup", Method<host_lookup>(), KEYWORDS, doc_host_lookup},
    {"get_network_interfaces", Method<get_network_interfaces>(), KEYWORDS,
     doc_get_network_interfaces},
    {"get_machine_uuid", Method<get_machine_uuid>(), METH_NOARGS, doc_get_machine_uuid},
    {"get_system_info", Method<get_system_info>(), METH_NOARGS, doc_get_system_info},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int AddMachineFunctions(PyObject* module) {
  return PyModule_AddFunctions(module, sMachineFunctions);
}

}  // namespace DSX
