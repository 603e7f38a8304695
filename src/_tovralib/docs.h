// Docstrings of the module, its functions and its types.
#pragma once

namespace DSX {

inline constexpr const char doc_module[] = "tovralib support module";

inline constexpr const char doc_lock[] = "lock()\n\nAcquires the global DSX threads lock.";
inline constexpr const char doc_unlock[] = "unlock()\n\nReleases the global DSX threads lock.";
inline constexpr const char doc_cleanup[] = "_cleanup()\n\nCleanup resources.";
inline constexpr const char doc_check_all[] =
    "_check_all(ids) -> Returns true if all elements of array ids are non-zero.";

inline constexpr const char doc_Decimal[] = "Decimal objects";
inline constexpr const char doc_Client[] = "Client objects";
inline constexpr const char doc_Deferred[] = "Deferred objects";
inline constexpr const char doc_JSONEncoder[] = "JSONEncoder objects";
inline constexpr const char doc_JSONDecoder[] = "JSONDecoder objects";
inline constexpr const char doc_NamedSemaphore[] = "NamedSemaphore objects";

}  // namespace DSX
