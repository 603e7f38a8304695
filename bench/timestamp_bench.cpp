// Parsing and formatting timestamps in the forms the value model uses most.
#include <benchmark/benchmark.h>

#include <string>

#include "nupr/values/timestamp.h"

namespace {

void BM_TimeStampParseIso(benchmark::State& state) {
  // The ISO form, including milliseconds.
  const std::string text = "2024-05-06 07:08:09.123";
  for (auto _ : state) {
    CL_TimeStamp ts;
    ts.FromString(text, CL_TIMESTAMP_ISO_FORMAT);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_TimeStampParseIso);

void BM_TimeStampParseCompact(benchmark::State& state) {
  // The compact form, with no separators and no seconds.
  const std::string text = "20240506T0708";
  for (auto _ : state) {
    CL_TimeStamp ts;
    ts.FromString(text, CL_TIMESTAMP_COMPACT_FORMAT);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_TimeStampParseCompact);

void BM_DateParse(benchmark::State& state) {
  const std::string text = "2024-05-06";
  for (auto _ : state) {
    CL_Date date;
    date.FromString(text);
    benchmark::DoNotOptimize(date);
  }
}
BENCHMARK(BM_DateParse);

void BM_TimeStampFormat(benchmark::State& state) {
  const CL_TimeStamp ts(6, 5, 2024, 7, 8, 9, 123);
  // The format constant arrives as the range argument, one run for each of the three registered
  // below.
  const int format = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::string text = ts.ToString(format);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_TimeStampFormat)
    ->Arg(CL_TIMESTAMP_ISO_FORMAT)
    ->Arg(CL_TIMESTAMP_COMPACT_FORMAT)
    ->Arg(CL_TIMESTAMP_LOCALE_FORMAT);

void BM_TimeStampFields(benchmark::State& state) {
  // The raw value is taken once; each iteration rebuilds a timestamp from it and splits it back
  // into fields.
  int64_t raw = CL_TimeStamp(6, 5, 2024, 7, 8, 9, 123).ToRaw();
  for (auto _ : state) {
    int d, m, y, hh, mm, ss, ms;
    CL_TimeStamp::FromRaw(raw).GetFields(&d, &m, &y, &hh, &mm, &ss, &ms);
    // All seven outputs are summed into one value, so none of them can be optimized away.
    benchmark::DoNotOptimize(d + m + y + hh + mm + ss + ms);
    // raw advances by 86,400,001 each iteration, so GetFields never sees the same value twice in a
    // row.
    raw += 86400001;
  }
}
BENCHMARK(BM_TimeStampFields);

}  // namespace
