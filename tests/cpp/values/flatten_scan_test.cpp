// The scan of a table's binary form: the top level only, and failures
// exactly where reading the whole table fails.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "nupr/values/entry.h"
#include "nupr/values/flatten_scan.h"
#include "value_test_util.h"

namespace {

class FlattenScanTest : public ValueTest {};

// A reply-like table: scalars of every kind at the top, with lists and
// tables below.
CLU_Table Reply() {
  CLU_Table row;
  row.Set("id", int64_t(7));
  row.Set("nome", std::string("Rossi"));
  CLU_List rows;
  for (int i = 0; i < 5; ++i) {
    CLU_List cells;
    cells.Append(int64_t(i));
    cells.Append(std::string("cella"));
    cells.Append(CL_Decimal("1.25"));
    cells.Append(row);
    rows.Append(cells);
  }
  CLU_Table reply;
  reply.Set("ERRNO", int64_t(0));
  reply.Set("ERROR", std::string("nessuno"));
  reply.Set("AFFECTED_ROWS", int64_t(5));
  reply.Set("QUOTA", 1.5);
  reply.Set("IMPORTO", CL_Decimal("12.30"));
  reply.Set("DATA", CL_Date(1, 7, 2024));
  reply.Set("BLOB", CL_Blob("xy"));
  reply.Set("FLAG", true);
  reply.Set("NULLA", CLU_Null);
  reply.Set("RESULT_SET", rows);
  reply.Set("INFO", row);
  return reply;
}

CL_Blob Flat(const CLU_Table& table) {
  CL_Blob blob;
  table.Flatten(blob);
  blob.Rewind();
  return blob;
}

TEST_F(FlattenScanTest, KeepsTheTopLevelWithItsListsAndTablesEmpty) {
  const CLU_Table reply = Reply();
  const CL_Blob blob = Flat(reply);
  CLU_Table top;
  ASSERT_TRUE(CLU_ScanTable(blob, &top));
  EXPECT_EQ(blob.Tell(), 0u);  // the position is left alone
  EXPECT_EQ(top.Count(), reply.Count());
  for (const char* key : {"ERRNO", "ERROR", "AFFECTED_ROWS", "QUOTA", "IMPORTO", "DATA", "BLOB",
                          "FLAG", "NULLA"}) {
    ASSERT_NE(top.Get(key), nullptr) << key;
    EXPECT_TRUE(*top.Get(key) == *reply.Get(key)) << key;
  }
  ASSERT_NE(top.Get("RESULT_SET"), nullptr);
  EXPECT_TRUE(top.Get("RESULT_SET")->IsList());
  EXPECT_EQ(top.Get("RESULT_SET")->List()->Count(), 0);
  ASSERT_NE(top.Get("INFO"), nullptr);
  EXPECT_TRUE(top.Get("INFO")->IsTable());
  EXPECT_EQ(top.Get("INFO")->Table()->Count(), 0u);
  // No bytes: an empty table, as Unflatten reads them.
  EXPECT_TRUE(CLU_ScanTable(CL_Blob(), &top));
  EXPECT_EQ(top.Count(), 0u);
}

// Every prefix and many damaged copies: the scan fails exactly where
// reading the whole table fails, and agrees on the top-level scalars.
TEST_F(FlattenScanTest, FailsExactlyWhereReadingTheTableFails) {
  const std::string bytes = Flat(Reply()).Raw();
  std::mt19937 random(7);
  std::vector<std::string> forms;
  for (size_t cut = 0; cut <= bytes.size(); ++cut) forms.push_back(bytes.substr(0, cut));
  for (int i = 0; i < 2000; ++i) {
    std::string damaged = bytes;
    for (int k = 0; k < 3; ++k) damaged[random() % damaged.size()] = char(random() % 256);
    forms.push_back(damaged);
  }
  // Nesting one level too deep below the top.
  std::string deep = "\x01\0\0\0" "a\0";
  for (int level = 1; level < CLU_MAX_DEPTH; ++level) deep += std::string("L\x01\0\0\0", 5);
  forms.push_back(deep + "L" + std::string(4, '\0'));
  forms.push_back(deep + "N");
  for (const std::string& form : forms) {
    CL_Blob blob(form.data(), uint32_t(form.size()));
    blob.Rewind();
    CLU_Table whole;
    CL_Blob copy = blob;
    const bool read = whole.Unflatten(copy);
    CLU_Table top;
    ASSERT_EQ(CLU_ScanTable(blob, &top), read) << HexBytes(form);
    if (!read) continue;
    ASSERT_EQ(top.Count(), whole.Count());
    for (const auto& it : whole) {
      const CLU_Entry* scanned = top.Get(it.key());
      ASSERT_NE(scanned, nullptr);
      ASSERT_EQ(scanned->GetType(), it.value().GetType());
      if (!it.value().IsList() && !it.value().IsTable()) {
        ASSERT_EQ(FlattenHex(*scanned), FlattenHex(it.value())) << HexBytes(form);
      }
    }
  }
}

}  // namespace
