// Small helpers shared by the C++ tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls `done` every few milliseconds for up to `limit`; true once it held.
// For waiting on background threads without asserting how fast they are.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}
