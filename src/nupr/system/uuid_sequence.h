// The time values of UUID generation, apart from the clock so that the rules
// can be driven with chosen readings.
//
// Not synchronised: the generator calls it under its lock.
#pragma once

#include <cstdint>

class CL_UUIDSequence {
 public:
  // The clock is read with gettimeofday, whose tick is one microsecond: ten
  // 100-nanosecond intervals. Within one tick the values used are the
  // reading and the nine after it, so no tick reaches into the next one.
  static constexpr uint32_t PER_TICK = 10;
  static constexpr uint16_t CLOCK_SEQUENCE_MASK = 0x3FFF;

  explicit CL_UUIDSequence(uint16_t clockSequence)
      : fClockSequence(uint16_t(clockSequence & CLOCK_SEQUENCE_MASK)) {}

  // For the clock reading `now` (100-nanosecond intervals): true with the
  // time value and the clock sequence to lay out, a pair never given
  // before; false when this tick's values are used up (read the clock again
  // once it has moved on).
  bool Next(uint64_t now, uint64_t& time, uint16_t& clockSequence) {
    if (now != fLastTime) {
      // A clock set back could repeat times already given: a new clock
      // sequence keeps the values apart.
      if (now < fLastTime) fClockSequence = (fClockSequence + 1) & CLOCK_SEQUENCE_MASK;
      fLastTime = now;
      fCounter = 0;
    } else if (fCounter + 1 < PER_TICK) {
      ++fCounter;
    } else {
      return false;
    }
    time = now + fCounter;
    clockSequence = fClockSequence;
    return true;
  }

 private:
  uint16_t fClockSequence;
  uint64_t fLastTime = 0;
  uint32_t fCounter = PER_TICK;
};
