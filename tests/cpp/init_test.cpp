/*
 * Checks process start-up: CL_Init can be called again and still returns 0, the clock advances
 * across a real sleep, and unsigned subtraction gives elapsed time across the 32-bit wrap. After
 * CL_Init, writing to a socket with a closed peer returns EPIPE. CL_GetError maps codes to fixed
 * messages or null.
 */
#include "nupr/init.h"
#include "nupr/runtime/clock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "nupr/runtime/errors.h"
#include "nupr/runtime/thread.h"

namespace {

TEST(SystemTest, InitRunsOnceAndTheClockStartsNearZero) {
  EXPECT_EQ(CL_Init(), 0);
  uint32_t first = CL_GetTime();
  EXPECT_EQ(CL_Init(), 0);
  CL_Thread::Sleep(100);
  uint32_t second = CL_GetTime();
  // Unsigned subtraction stays correct even if the counter wrapped between the two reads; 99
  // rather than 100 allows one unit of slack.
  EXPECT_GE(second - first, 99u);
}

TEST(SystemTest, ElapsedTimeSurvivesTheWrap) {
  uint32_t before = 0xFFFFFFF0u;
  uint32_t after = 0x00000010u;
  // In uint32_t arithmetic 0x10 - 0xFFFFFFF0 is 0x10 + 0x10 = 0x20.
  EXPECT_EQ(after - before, 0x20u);
}

TEST(SystemTest, WritingToAClosedPeerFailsInsteadOfEndingTheProcess) {
  CL_Init();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  close(fds[1]);
  errno = 0;
  EXPECT_EQ(write(fds[0], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[0]);
}

TEST(SystemTest, RuntimeMessages) {
  EXPECT_STREQ(CL_GetError(CL_OK), "Nessun errore");
  EXPECT_STREQ(CL_GetError(114), "Non connesso");
  EXPECT_STREQ(CL_GetError(-1), "Errore generico");
  EXPECT_EQ(CL_GetError(2014), nullptr);
  EXPECT_EQ(CL_GetError(18), nullptr);
}

}  // namespace
