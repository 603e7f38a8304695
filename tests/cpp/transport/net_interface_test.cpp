/*
 * Checks CL_NetInterface::Enumerate and GetPrimaryMAC against whatever interfaces the machine has,
 * so each test derives its expectations from an earlier Enumerate call instead of fixed names.
 * Enumerate fills a caller array up to the given room and returns how many entries it wrote. Later
 * calls must give the same entries in the same order.
 */
#include "nupr/transport/net_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "nupr/init.h"

// The tests may run in a namespace whose only interface is loopback.

TEST(NetInterfaceTest, LoopbackIsListed) {
  // Each listed entry must be IPv4, have a name of at most MAX_NAME characters with no colon and
  // unique in the list, and have a broadcast address only when CL_NIC_CAN_BROADCAST is set.
  CL_Init();
  CL_NetInterface list[32];
  const uint32_t count = CL_NetInterface::Enumerate(list, 32);
  ASSERT_GE(count, 1u);
  const CL_NetInterface* loopback = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(list[i].fName);
    EXPECT_LE(list[i].fName.size(), CL_NetInterface::MAX_NAME);
    EXPECT_EQ(list[i].fName.find(':'), std::string::npos);
    EXPECT_EQ(list[i].fAddress.GetDomain(), AF_INET);
    if (list[i].fFeatures & CL_NIC_CAN_BROADCAST) {
      EXPECT_EQ(list[i].fBroadcast.GetDomain(), AF_INET);
    } else {
      EXPECT_FALSE(list[i].fBroadcast.IsOk());
    }
    // Compares each name with every earlier one, so any duplicate fails.
    for (uint32_t j = 0; j < i; ++j) EXPECT_NE(list[i].fName, list[j].fName);
    if (list[i].fFeatures & CL_NIC_IS_LOOPBACK) loopback = &list[i];
  }
  ASSERT_NE(loopback, nullptr);
  EXPECT_EQ(loopback->fAddress.GetIP(), "127.0.0.1");
  EXPECT_EQ(loopback->fNetmask.GetIP(), "255.0.0.0");
  EXPECT_TRUE(loopback->fFeatures & CL_NIC_UP);
  // The loopback entry must have an all-zero hardware address.
  const uint8_t zero[CL_NetInterface::MAC_SIZE] = {};
  EXPECT_EQ(std::memcmp(loopback->fMAC, zero, sizeof zero), 0);
}

TEST(NetInterfaceTest, RoomLimitsTheCountNotTheCache) {
  CL_Init();
  CL_NetInterface all[32];
  const uint32_t count = CL_NetInterface::Enumerate(all, 32);
  ASSERT_GE(count, 1u);
  CL_NetInterface one[2];
  // A sentinel just past a room of one: Enumerate must not write there.
  one[1].fName = "untouched";
  EXPECT_EQ(CL_NetInterface::Enumerate(one, 1), 1u);
  EXPECT_EQ(one[0].fName, all[0].fName);
  EXPECT_EQ(one[1].fName, "untouched");
  // A small caller inside the cache's lifetime does not shorten the list for
  // the next one.
  CL_NetInterface again[32];
  EXPECT_EQ(CL_NetInterface::Enumerate(again, 32), count);
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(again[i].fName, all[i].fName);
    EXPECT_EQ(again[i].fAddress, all[i].fAddress);
  }
  // A null array or zero room gives 0 entries.
  EXPECT_EQ(CL_NetInterface::Enumerate(nullptr, 32), 0u);
  EXPECT_EQ(CL_NetInterface::Enumerate(again, 0), 0u);
}

TEST(NetInterfaceTest, PrimaryMACIsTheFirstNonLoopbackOne) {
  CL_Init();
  CL_NetInterface list[16];
  const uint32_t count = CL_NetInterface::Enumerate(list, 16);
  const CL_NetInterface* first = nullptr;
  // Takes the first entry without CL_NIC_IS_LOOPBACK, in list order.
  for (uint32_t i = 0; i < count && !first; ++i) {
    if (!(list[i].fFeatures & CL_NIC_IS_LOOPBACK)) first = &list[i];
  }
  const uint8_t zero[CL_NetInterface::MAC_SIZE] = {};
  // Pre-filled so that a failing call can be shown to leave the buffer as it was.
  uint8_t mac[CL_NetInterface::MAC_SIZE] = {1, 2, 3, 4, 5, 6};
  const CL_Status status = CL_NetInterface::GetPrimaryMAC(mac);
  // With no non-loopback interface, or one whose MAC is all zeros, the call must fail with
  // CL_ERROR_NO_INTERFACE.
  if (!first || std::memcmp(first->fMAC, zero, sizeof zero) == 0) {
    EXPECT_EQ(status, CL_ERROR_NO_INTERFACE);
    const uint8_t untouched[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(mac, untouched, sizeof mac), 0);
  } else {
    EXPECT_EQ(status, CL_OK);
    EXPECT_EQ(std::memcmp(mac, first->fMAC, sizeof mac), 0);
  }
  uint8_t again[CL_NetInterface::MAC_SIZE] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(CL_NetInterface::GetPrimaryMAC(again), status);
  EXPECT_EQ(std::memcmp(again, mac, sizeof mac), 0);
}
