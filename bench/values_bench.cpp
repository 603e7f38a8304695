// Binary form of a realistic result set: a table holding a list of 10,000
// rows, each a table of 10 mixed columns (integers, decimals, texts,
// timestamps, nulls). Reports bytes/s of the form and rows/s.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "nupr/values/entry.h"
#include "nupr/init.h"

namespace {

// 10,000 rows; the rows/s counters scale the iteration count by this number.
constexpr int ROWS = 10000;

CLU_Table MakeResultSet() {
  // CL_Init is called before any value is built, because the table is first built from inside a
  // benchmark.
  CL_Init();
  CLU_List rows;
  rows.SetCapacity(ROWS);
  const int64_t base = CL_TimeStamp(1, 1, 2024, 8, 0, 0).ToRaw();
  char text[64];
  for (int i = 0; i < ROWS; ++i) {
    CLU_Table row;
    row.SetCapacity(10);
    // Row 42 gets the code ART000042.
    std::snprintf(text, sizeof text, "ART%06d", i);
    row.Set("id", int64_t(100000 + i));
    row.Set("code", text);
    std::snprintf(text, sizeof text, "Articolo di prova numero %d, confezione da %d", i, i % 12);
    row.Set("description", text);
    // The quantity for row 1234 is 234.34 (1234 % 500 and 1234 % 100).
    std::snprintf(text, sizeof text, "%d.%02d", i % 500, i % 100);
    row.Set("quantity", CL_Decimal(std::string(text)));
    // The price for row 1234 is 1244.5658: 10 + 1234, then (1234 * 37) % 10000 = 5658.
    std::snprintf(text, sizeof text, "%d.%04d", 10 + i % 9000, (i * 37) % 10000);
    row.Set("price", CL_Decimal(std::string(text)));
    row.Set("vat", CL_Decimal(22));
    row.Set("created", CL_TimeStamp(base + int64_t(i) * 61000));
    // Rows where i % 3 is nonzero, two in three, get an updated time; rows 0, 3, 6 and so on get
    // null.
    if (i % 3) row.Set("updated", CL_TimeStamp(base + int64_t(i) * 93000));
    else row.Set("updated", CLU_Null);
    row.Set("warehouse", int64_t(i % 7));
    row.Set("note", CLU_Null);
    rows.Append(row);
  }
  CLU_Table result;
  result.Set("ERRNO", 0).Set("COUNT", ROWS).Set("ROWS", rows);
  return result;
}

const CLU_Table& ResultSet() {
  // Built once on first use, before any timed loop, and shared by all the result-set benchmarks.
  static const CLU_Table table = MakeResultSet();
  return table;
}

// Bytes/s come from the form size per iteration, rows/s is a rate counter, and the form size is
// also shown in KiB; 1,536,000 bytes shows as 1500.
void Report(benchmark::State& state, uint32_t bytes) {
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["rows/s"] =
      benchmark::Counter(double(state.iterations()) * ROWS, benchmark::Counter::kIsRate);
  state.counters["form KiB"] = bytes / 1024.0;
}

void BM_FlattenResultSet(benchmark::State& state) {
  const CLU_Table& table = ResultSet();
  // Keeps the size from the last iteration, which is identical in each.
  uint32_t size = 0;
  for (auto _ : state) {
    CL_Blob blob;
    table.Flatten(blob);
    size = blob.GetSize();
    benchmark::DoNotOptimize(blob.GetDataForRead());
  }
  Report(state, size);
}
BENCHMARK(BM_FlattenResultSet)->Unit(benchmark::kMillisecond);

void BM_FlattenResultSetVersion1(benchmark::State& state) {
  const CLU_Table& table = ResultSet();
  // The flattened version is set process-wide; the previous value is restored after the loop so
  // later benchmarks use the default form.
  const uint32_t previous = CLU_Entry::SetFlattenedVersion(1);
  uint32_t size = 0;
  for (auto _ : state) {
    CL_Blob blob;
    table.Flatten(blob);
    size = blob.GetSize();
    benchmark::DoNotOptimize(blob.GetDataForRead());
  }
  CLU_Entry::SetFlattenedVersion(previous);
  Report(state, size);
}
BENCHMARK(BM_FlattenResultSetVersion1)->Unit(benchmark::kMillisecond);

void BM_UnflattenResultSet(benchmark::State& state) {
  CL_Blob blob;
  ResultSet().Flatten(blob);
  for (auto _ : state) {
    // Rewound on each iteration so every Unflatten reads from the start of the form.
    blob.Rewind();
    CLU_Table table;
    // Unflatten runs on every iteration and leaves the blob unchanged, so each one does the same
    // work.
    if (!table.Unflatten(blob)) state.SkipWithError("the form did not read back");
    benchmark::DoNotOptimize(table.Count());
  }
  Report(state, blob.GetSize());
}
BENCHMARK(BM_UnflattenResultSet)->Unit(benchmark::kMillisecond);

// Reading every column of every row by its typed getter, as a caller
// turning the result into its own records does.
void BM_ReadResultSetColumns(benchmark::State& state) {
  CL_Blob blob;
  ResultSet().Flatten(blob);
  blob.Rewind();
  CLU_Table table;
  table.Unflatten(blob);
  // A const view, so the const getters are the ones timed.
  const CLU_Table& view = table;
  for (auto _ : state) {
    const CLU_List* rows = view.GetList("ROWS");
    int64_t sum = 0;
    for (const CLU_Entry& row : *rows) {
      const CLU_Table& columns = *row.Table();
      sum += columns.GetInteger("id") + columns.GetInteger("warehouse");
      sum += int64_t(columns.GetString("code").size());
      // Only the low bit is kept; the value just has to be read and used.
      sum += columns.GetTimeStamp("created").ToRaw() & 1;
      // The price is converted to int, dropping its fraction, just to feed the sum.
      sum += int(columns.GetDecimal("price"));
      sum += columns.IsNull("note");
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["rows/s"] =
      benchmark::Counter(double(state.iterations()) * ROWS, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadResultSetColumns)->Unit(benchmark::kMillisecond);

void BM_BuildRow(benchmark::State& state) {
  CL_Init();
  // The price and timestamp are built once, outside the loop, so only building the table is timed.
  const CL_Decimal price("12.34");
  const CL_TimeStamp now = CL_TimeStamp::Now();
  for (auto _ : state) {
    CLU_Table row;
    // Set returns the table, so the calls chain; this builds the same 7 columns as a real row.
    row.Set("id", int64_t(1)).Set("code", "ART000001").Set("price", price).Set("created", now);
    row.Set("note", CLU_Null).Set("quantity", CL_Decimal(3)).Set("warehouse", 2);
    benchmark::DoNotOptimize(row.Count());
  }
}
BENCHMARK(BM_BuildRow);

}  // namespace
