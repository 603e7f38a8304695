/*
 * Exercises UUID generation and the time rules behind it. Generated UUIDs are checked for version
 * 5, the standard variant, text round-trips and uniqueness across threads. CL_UUIDSequence is
 * driven with chosen clock readings: one reading yields at most PER_TICK times before the next
 * reading is due. A clock set back yields a new clock sequence, so no (time, clock) pair is given
 * twice.
 */
#include "nupr/system/uuid_generator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../../../src/nupr/system/uuid_sequence.h"  // the generator's time rules, driven by hand

namespace {

// In the 36-character hyphenated form, index 14 is the first digit of the third group (the
// version) and index 19 the first digit of the fourth, where variant 10xx appears as 8, 9, A or B.
bool HasVersion5AndVariant(const CLU_UUID& uuid) {
  const std::string text = uuid.Get();
  // Digit 13 is the version; digit 17 holds the variant bits 10xx.
  return text.size() == 36 && text[14] == '5' && std::strchr("89AB", text[19]) != nullptr;
}

TEST(UUIDGeneratorTest, GeneratedUUIDsAreVersion5WithTheStandardVariant) {
  CLU_UUID previous = CL_GenerateUUID();
  EXPECT_TRUE(HasVersion5AndVariant(previous)) << previous.Get();
  for (int i = 0; i < 1000; ++i) {
    const CLU_UUID next = CL_GenerateUUID();
    ASSERT_TRUE(HasVersion5AndVariant(next)) << next.Get();
    ASSERT_FALSE(next.IsNull());
    ASSERT_NE(next, previous);
    previous = next;
  }
}

TEST(UUIDGeneratorTest, TextOfAGeneratedUUIDParsesBack) {
  const CLU_UUID generated = CL_GenerateUUID();
  EXPECT_EQ(CLU_UUID(generated.Get()), generated);
}

TEST(UUIDGeneratorTest, GeneratedUUIDsAreUniqueAcrossThreads) {
  constexpr int THREADS = 4;
  constexpr int EACH = 25000;
  std::vector<std::vector<CLU_UUID>> made(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&made, t] {
      made[t].reserve(EACH);
      for (int i = 0; i < EACH; ++i) made[t].push_back(CL_GenerateUUID());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<CLU_UUID> all;
  for (const auto& list : made) all.insert(list.begin(), list.end());
  // 4 threads of 25000 each make 100000 UUIDs; a set of that size proves that no two are equal.
  EXPECT_EQ(all.size(), size_t(THREADS) * EACH);
}

// Chosen clock readings, 100-nanosecond intervals; gettimeofday readings are
// multiples of 10.
TEST(UUIDSequenceTest, OneTickGivesTenValuesThatNeverReachTheNext) {
  CL_UUIDSequence sequence(0x1234);
  std::set<std::pair<uint64_t, uint16_t>> given;
  uint64_t time = 0;
  uint16_t clock = 0;
  const uint64_t tick = 1000000;
  // One reading of 1000000 gives times 1000000 up to 1000000 + PER_TICK - 1, all with the seeded
  // clock sequence.
  for (uint32_t i = 0; i < CL_UUIDSequence::PER_TICK; ++i) {
    ASSERT_TRUE(sequence.Next(tick, time, clock));
    EXPECT_EQ(time, tick + i);
    EXPECT_EQ(clock, 0x1234);
    given.insert({time, clock});
  }
  // The tick is used up until the clock moves on.
  EXPECT_FALSE(sequence.Next(tick, time, clock));
  EXPECT_FALSE(sequence.Next(tick, time, clock));
  // Readings 10 apart, up to 12 tries each, stopping at the first refusal; no pair may repeat one
  // already given.
  for (uint64_t next = tick + 10; next < tick + 40; next += 10) {
    for (int i = 0; i < 12; ++i) {
      if (!sequence.Next(next, time, clock)) break;
      EXPECT_TRUE(given.insert({time, clock}).second) << time;
    }
  }
}

TEST(UUIDSequenceTest, ClockSetBackTakesANewClockSequence) {
  CL_UUIDSequence sequence(0x3FFF);
  std::set<std::pair<uint64_t, uint16_t>> given;
  uint64_t time = 0;
  uint16_t clock = 0;
  // Forward, back over the same readings, forward again.
  const uint64_t readings[] = {500, 500, 510, 520, 500, 500, 510, 520, 530, 510};
  for (uint64_t reading : readings) {
    ASSERT_TRUE(sequence.Next(reading, time, clock));
    // The clock sequence always stays within its 14-bit mask, even as it wraps.
    EXPECT_LE(clock, CL_UUIDSequence::CLOCK_SEQUENCE_MASK);
    EXPECT_TRUE(given.insert({time, clock}).second) << reading;
  }
  EXPECT_EQ(clock, 1);  // 0x3FFF, then two setbacks wrapping within 14 bits
}

}  // namespace
