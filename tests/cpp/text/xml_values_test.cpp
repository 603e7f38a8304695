// The XML form of values: the written form, exact round trips of every
// value kind, lenient and failing reads, values XML cannot carry, nesting
// limits and locale independence.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "nupr/init.h"
#include "nupr/text/xml_values.h"

namespace {

// Fixture whose SetUp calls CL_Init before every test, so each test starts with the library
// initialised.
class XMLValuesTest : public ::testing::Test {
 protected:
  void SetUp() override { CL_Init(); }
};

// The document text of `table`, written as the root element.
std::string Written(const CLU_Table& table) {
  CL_XML_Document doc;
  std::string error;
  // A failed save gives a node that tests false and puts the reason in `error`; the EXPECT only
  // records the failure, so the function still goes on to save and return whatever the document
  // holds.
  CL_XML_Node root = CLU_SaveXML(table, &doc, &error);
  EXPECT_TRUE(root) << error;
  // The node has to be set as the document root before Save, or the saved text would hold no root
  // element.
  doc.SetRoot(root);
  CL_Blob text;
  EXPECT_TRUE(doc.Save(text));
  return text.Raw();
}

// Reads the root of `text` as a table; false when the text does not parse
// or the read fails.
bool Read(const std::string& text, CLU_Table* table,
          CLU_XML_Variant variant = CLU_XML_STANDARD) {
  CL_XML_Document doc;
  CL_Blob blob(text);
  // A parse failure returns false before CLU_LoadXML runs, so callers cannot tell a malformed text
  // from a failed read.
  if (!doc.Load(blob, 0)) return false;
  CL_XML_Node root = doc.GetRoot();
  return CLU_LoadXML(table, root, variant);
}

// Writes `table` and reads the text back into a new table; a failure on either side is only
// recorded, and whatever was read is returned.
CLU_Table RoundTrip(const CLU_Table& table) {
  CLU_Table back;
  EXPECT_TRUE(Read(Written(table), &back));
  return back;
}

// Appends `items` in the order given, so expected lists can be written inline.
CLU_List ListOf(std::initializer_list<CLU_Entry> items) {
  CLU_List list;
  for (const CLU_Entry& item : items) list.Append(item);
  return list;
}

// ------------------------------------------------------------ written form

TEST_F(XMLValuesTest, WritesOneElementPerValueNamedAfterItsType) {
  CLU_Table table;
  // Four keys of different kinds; the expected text shows they are written in insertion order, two
  // spaces per level, with the key as a `name` attribute.
  table.Set("a", int64_t(1)).Set("n", CLU_Null).Set("l", ListOf({"x"})).Set("t", true);
  EXPECT_EQ(Written(table),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<table>\n"
            "  <integer name=\"a\">1</integer>\n"
            "  <null name=\"n\"/>\n"
            "  <list name=\"l\">\n"
            "    <text>x</text>\n"
            "  </list>\n"
            "  <bool name=\"t\">true</bool>\n"
            "</table>\n");

  // Each case is the element written for one value, without its name attribute; the loop below
  // adds that attribute.
  struct Case {
    CLU_Entry value;
    const char* element;
  } cases[] = {
      {CLU_Entry(false), "<bool>false</bool>"},
      {CLU_Entry(int64_t(-9007199254740993)), "<integer>-9007199254740993</integer>"},
      {CLU_Entry(CL_Decimal("-1234567890.0987654321")),
       "<decimal>-1234567890.0987654321</decimal>"},
      {CLU_Entry(3.14159265), "<float>3.14159265</float>"},
      {CLU_Entry(0.1), "<float>0.1</float>"},
      {CLU_Entry(1e300), "<float>1e+300</float>"},
      {CLU_Entry(CL_Date(29, 2, 2024)), "<date>2024-02-29</date>"},
      {CLU_Entry(CL_Date::Invalid()), "<date>NULL</date>"},
      {CLU_Entry(CL_Time(13, 45, 0, 250)), "<time>13:45:00.250</time>"},
      {CLU_Entry(CL_TimeStamp(29, 2, 2024, 13, 45, 7, 9)),
       "<timestamp>2024-02-29 13:45:07.009</timestamp>"},
      {CLU_Entry("a < b & c"), "<text>a &lt; b &amp; c</text>"},
      {CLU_Entry(""), "<text/>"},
      {CLU_Entry(CL_Blob("\x01\xAB", 2)), "<blob>01AB</blob>"},
      {CLU_Entry(CLU_List()), "<list/>"},
      {CLU_Entry(CLU_Table()), "<table/>"},
  };
  for (const Case& c : cases) {
    CLU_Table one;
    one.Set("k", c.value);
    std::string element = c.element;
    // Puts the name attribute before the first '>' or '/': "<bool>false</bool>" becomes "<bool
    // name=\"k\">false</bool>", and "<text/>" becomes "<text name=\"k\"/>".
    element.insert(element.find_first_of(">/"), " name=\"k\"");
    // The newline and two spaces before the element and the newline after it make it match only as
    // a whole child line of the root.
    EXPECT_NE(Written(one).find("\n  " + element + "\n"), std::string::npos)
        << Written(one) << "\nexpected " << element;
  }
}

// ------------------------------------------------------------- round trips

TEST_F(XMLValuesTest, EveryValueKindComesBackExactly) {
  CLU_Table nested;
  // The nested list holds an empty table and an empty list, so empty containers are checked inside
  // containers too.
  nested.Set("inner", ListOf({int64_t(1), CLU_Entry(CLU_Table()), CLU_Entry(CLU_List())}));
  std::string allBytes;
  // Bytes 0 through 255 in order, so the blob holds every byte value, NUL and non-text bytes
  // included.
  for (int b = 0; b < 256; ++b) allBytes += char(b);
  struct Case {
    const char* key;
    CLU_Entry value;
  } cases[] = {
      {"null", CLU_Entry()},
      {"true", CLU_Entry(true)},
      {"false", CLU_Entry(false)},
      {"zero", CLU_Entry(int64_t(0))},
      {"negative beyond 32 bits", CLU_Entry(int64_t(-5000000000))},
      {"int64 min", CLU_Entry(std::numeric_limits<int64_t>::min())},
      {"int64 max", CLU_Entry(std::numeric_limits<int64_t>::max())},
      {"decimal", CLU_Entry(CL_Decimal("12345678901234567890.123456789012345678"))},
      {"small decimal", CLU_Entry(CL_Decimal("-0.000000000000000000000000000001"))},
      {"large decimal", CLU_Entry(CL_Decimal("-1E+37"))},
      {"float", CLU_Entry(3.14159265358979)},
      {"tiny float", CLU_Entry(5e-324)},
      {"negative zero", CLU_Entry(-0.0)},
      {"infinity", CLU_Entry(-std::numeric_limits<double>::infinity())},
      {"date", CLU_Entry(CL_Date(1, 1, 1))},
      {"invalid date", CLU_Entry(CL_Date::Invalid())},
      {"time", CLU_Entry(CL_Time(23, 59, 59, 999))},
      {"midnight", CLU_Entry(CL_Time(0, 0, 0))},
      {"invalid time", CLU_Entry(CL_Time::Invalid())},
      {"timestamp", CLU_Entry(CL_TimeStamp(31, 12, 9999, 23, 59, 59, 999))},
      {"invalid timestamp", CLU_Entry(CL_TimeStamp::Invalid())},
      {"text", CLU_Entry("a <b> & \"c\" 'd' \xC3\xA8 \xF0\x9F\x98\x80 ]]> &amp;")},
      {"inner blanks", CLU_Entry("two  words\tand\r\nlines")},
      {"empty text", CLU_Entry("")},
      {"blob", CLU_Entry(CL_Blob(allBytes.data(), uint32_t(allBytes.size())))},
      {"empty blob", CLU_Entry(CL_Blob())},
      {"list", CLU_Entry(ListOf({"x", int64_t(2), CLU_Entry(), ListOf({true})}))},
      {"table", CLU_Entry(nested)},
      {"empty list", CLU_Entry(CLU_List())},
      {"empty table", CLU_Entry(CLU_Table())},
      {"", CLU_Entry("the empty key")},
      {"a<b&\"c\"'d' \t\n\r\xC3\xA8", CLU_Entry("a key that needs escaping")},
      {"Key", CLU_Entry(int64_t(1))},
      {"key", CLU_Entry(int64_t(2))},  // keys keep their case
  };
  CLU_Table table;
  // Set follows the case order, and that order is checked against the order read back below.
  for (const Case& c : cases) table.Set(c.key, c.value);
  const CLU_Table back = RoundTrip(table);
  // Equal counts show that no key was merged or dropped, so "Key" and "key" stay two entries.
  ASSERT_EQ(back.Count(), table.Count());
  for (const Case& c : cases) {
    const CLU_Entry* read = back.Get(c.key);
    ASSERT_NE(read, nullptr) << c.key;
    // The kind is compared on its own first, so a value that comes back as a different kind is
    // reported as that.
    EXPECT_EQ(read->GetType(), c.value.GetType()) << c.key;
    EXPECT_TRUE(*read == c.value) << c.key << ": " << read->Dump() << " vs " << c.value.Dump();
  }
  // Order is kept too.
  auto it = back.begin();
  // `it` walks the read table in parallel with the cases, so each position must hold the key that
  // was set there.
  for (const Case& c : cases) {
    EXPECT_EQ(it.key(), c.key);
    ++it;
  }
  // Zero's sign and NaN, which == cannot tell.
  EXPECT_TRUE(std::signbit(back.Get("negative zero")->Float()));
  // NaN never compares equal, even to itself, so it gets its own table and is checked with isnan.
  CLU_Table nan;
  nan.Set("nan", std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(RoundTrip(nan).Get("nan")->Float()));
}

TEST_F(XMLValuesTest, NumberTextsIgnoreTheLocale) {
  // Copied into a std::string because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // Italian number formatting uses a comma as the decimal separator; when that locale is not
  // installed the test is skipped.
  if (!std::setlocale(LC_ALL, "it_IT.UTF-8")) GTEST_SKIP() << "no it_IT.UTF-8 locale";
  CLU_Table table;
  table.Set("f", 1.5).Set("d", CL_Decimal("2.25"));
  const std::string text = Written(table);
  CLU_Table back;
  const bool read = Read(text, &back);
  // The previous locale is restored before any ASSERT, so an early return cannot leave later tests
  // in the Italian locale.
  std::setlocale(LC_ALL, previous.c_str());
  // With a decimal point rather than a comma, the written numbers did not follow the locale.
  EXPECT_NE(text.find(">1.5<"), std::string::npos) << text;
  EXPECT_NE(text.find(">2.25<"), std::string::npos) << text;
  ASSERT_TRUE(read);
  EXPECT_TRUE(back == table);
}

// ------------------------------------------------------------------ reading

TEST_F(XMLValuesTest, ReadsLeniently) {
  struct Case {
    const char* xml;
    CLU_Table expected;
  };
  // Builds a table from pairs in order; cases nest it to give tables of tables.
  auto T = [](std::initializer_list<std::pair<const char*, CLU_Entry>> items) {
    CLU_Table table;
    for (const auto& item : items) table.Set(item.first, item.second);
    return table;
  };
  // Cases show that the root's name is ignored, type names match in any case, unknown names are
  // read as text or as a table of their children, text is trimmed, unusable numbers give null or
  // empty values, unnamed elements take the element name as key, a repeated key keeps the last
  // value, and comments, instructions and empty elements are skipped.
  const Case cases[] = {
      {"<table/>", T({})},
      {"<anything><INTEGER name='i'>7</INTEGER><Bool name='b'>YES</Bool></anything>",
       T({{"i", int64_t(7)}, {"b", true}})},
      {"<dict><string name='s'>  padded  </string><bool name='b'>nope</bool></dict>",
       T({{"s", "padded"}, {"b", false}})},
      {"<table><foo>bar</foo><foo2><x>1</x></foo2></table>",
       T({{"foo", "bar"}, {"foo2", T({{"x", "1"}})}})},
      {"<table><integer>1</integer><integer>2</integer></table>", T({{"integer", int64_t(2)}})},
      {"<table><integer name='i'>12x</integer><decimal name='d'>abc</decimal>"
       "<blob name='b'>ABC</blob><float name='f'>1.5.5</float><text name='after'>ok</text></table>",
       T({{"i", CLU_Null}, {"d", CL_Decimal()}, {"b", CL_Blob()}, {"f", CLU_Null},
          {"after", "ok"}})},
      {"<table><integer name='i'> +42 </integer><float name='f'>-1e3</float>"
       "<float name='h'>-0x1.8p1</float><date name='d'>garbage</date><blob name='b'>ab</blob>"
       "</table>",
       T({{"i", int64_t(42)}, {"f", -1000.0}, {"h", -3.0}, {"d", CL_Date::Invalid()},
          {"b", CL_Blob("\xAB", 1)}})},
      {"<table><empty/><text name='t'>x</text><!--c--><?pi?><list name='l'>"
       "<integer>1</integer><!--c--><text>two</text></list></table>",
       T({{"t", "x"}, {"l", ListOf({int64_t(1), "two"})}})},
      {"<table><text name='k'>a<b>b</b>c</text></table>", T({{"k", "abc"}})},
  };
  for (const Case& c : cases) {
    CLU_Table table;
    // A key set before the read; no expected table holds it, so each read must clear the table
    // first.
    table.Set("stale", true);
    EXPECT_TRUE(Read(c.xml, &table)) << c.xml;
    EXPECT_TRUE(table == c.expected) << c.xml << "\n" << table.Dump();
  }
}

TEST_F(XMLValuesTest, ContainersEndingWithoutAnElementFail) {
  struct Case {
    const char* xml;
    // Both cases read one text and then reach the container's end with no element left to read.
    const char* kept;  // what the failed read holds, as a Dump of the root
  } cases[] = {
      {"<table><text name='a'>x</text><!--last--></table>", "a"},
      {"<table><text name='a'>x</text><empty/></table>", "a"},
  };
  for (const Case& c : cases) {
    CLU_Table table;
    // The read fails, but the entry read before the failure is still in the table.
    EXPECT_FALSE(Read(c.xml, &table)) << c.xml;
    EXPECT_TRUE(table.Exists(c.kept)) << c.xml;
  }
  // A list that ends without an element gets a null for the element that
  // was looked for.
  CL_XML_Document doc;
  // A comment after the last element: the list expects another value there and does not find one.
  CL_Blob text("<list><text>x</text><!--c--></list>");
  ASSERT_TRUE(doc.Load(text, 0));
  CL_XML_Node root = doc.GetRoot();
  CLU_List list;
  // A list read shows the failure as a trailing null entry, unlike the table reads above.
  EXPECT_FALSE(CLU_LoadXML(&list, root));
  EXPECT_TRUE(list == ListOf({"x", CLU_Entry()}));
  // Nothing to read at all.
  CL_XML_Node none;
  // The entry starts as an integer, so the check below shows that a failed read resets it to null.
  CLU_Entry entry(int64_t(5));
  EXPECT_FALSE(CLU_LoadXML(&entry, none));
  EXPECT_TRUE(entry.IsNull());
}

TEST_F(XMLValuesTest, EntriesSkipToTheFirstElementAndStayOnIt) {
  CL_XML_Document doc;
  // The reader starts at the comment and must step past both the comment and the empty element to
  // reach the integer.
  CL_Blob text("<r><!--c--><empty/><integer>5</integer><text>next</text></r>");
  ASSERT_TRUE(doc.Load(text, 0));
  CL_XML_Node node = doc.GetRoot().GetChildren();
  CLU_Entry entry;
  // `node` is passed by reference and is left on the element that was read, not past it.
  ASSERT_TRUE(CLU_LoadXML(&entry, node));
  EXPECT_TRUE(entry == CLU_Entry(int64_t(5)));
  EXPECT_EQ(node.GetName(), "integer");
  // The caller advances with GetNext to reach the next value.
  node = node.GetNext();
  ASSERT_TRUE(CLU_LoadXML(&entry, node));
  EXPECT_TRUE(entry == CLU_Entry("next"));
  node = node.GetNext();
  // Once past the last child the node is null, the read fails, and the node stays null.
  EXPECT_FALSE(CLU_LoadXML(&entry, node));
  EXPECT_FALSE(node);
}

// In the explicit variant each value sits inside an element carrying the name, and the value's own
// element gives its type.
TEST_F(XMLValuesTest, TheExplicitVariantReadsWrappedValues) {
  struct Case {
    const char* xml;
    bool ok;
    CLU_Table expected;
  };
  CLU_Table ab;
  ab.Set("a", int64_t(1)).Set("b", ListOf({"x"}));
  CLU_Table justA;
  justA.Set("a", int64_t(1));
  const Case cases[] = {
      {"<t><v name='a'><integer>1</integer></v><v name='b'><list><text>x</text></list></v></t>",
       true, ab},
      // Unnamed children are skipped.
      {"<t><integer>9</integer><v name='a'><!--c--><integer>1</integer></v>text</t>", true,
       justA},
      // A named child without a value ends the table.
      {"<t><v name='a'><integer>1</integer></v><v name='b'/></t>", false, justA},
      {"<t><v name='a'><integer>1</integer></v><v name='b'><!--c--></v></t>", false, justA},
  };
  for (const Case& c : cases) {
    CLU_Table table;
    // The success flag and the table contents are both checked, so a failed read must keep the
    // entries read before it.
    EXPECT_EQ(Read(c.xml, &table, CLU_XML_EXPLICIT), c.ok) << c.xml;
    EXPECT_TRUE(table == c.expected) << c.xml << "\n" << table.Dump();
  }
}

// ---------------------------------------------------------- what XML lacks

TEST_F(XMLValuesTest, RefusesTextsAndKeysXMLCannotCarry) {
  // Each text holds a character XML 1.0 does not allow or bytes that are not well-formed UTF-8.
  const std::string bad[] = {
      std::string("nul\0inside", 10), "bell\a", "escape\x1b", "form\x0c" "feed",
      "\xC3",              // cut short
      "\xC0\xAF",          // overlong
      "\xED\xA0\x80",      // a surrogate
      "\xEF\xBF\xBE",      // U+FFFE
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xFF",
  };
  for (const std::string& text : bad) {
    // Each text is tried as a value and again as a key, since both end up in the XML.
    for (bool asKey : {false, true}) {
      CLU_Table table;
      if (asKey) {
        table.Set(text, "value");
      } else {
        // As a value it sits inside a list, so the refusal is also checked one level down.
        table.Set("k", ListOf({text}));
      }
      // A NUL ends a key, so such a key is only cut short.
      if (asKey && text.find('\0') != std::string::npos) continue;
      CL_XML_Document doc;
      std::string error;
      // Saving fails as a whole and leaves a reason in `error`.
      EXPECT_FALSE(CLU_SaveXML(table, &doc, &error)) << text << " as key " << asKey;
      EXPECT_NE(error, "");
    }
  }
  CLU_Table table;
  // Eight bytes with a NUL after "cut"; only the part before the NUL survives as the key.
  table.Set(std::string("cut\0here", 8), int64_t(1));
  CLU_Table back = RoundTrip(table);
  EXPECT_TRUE(back.Exists("cut"));
}

TEST_F(XMLValuesTest, NestingIsBoundedTheSameWayBothWays) {
  // Tables nested `levels` deep, a text at the bottom: levels + 1 elements.
  auto nest = [](int levels) {
    // Builds from the bottom up: nest(3) gives table, t, t and leaf, that is three tables and a
    // text, which makes four elements.
    CLU_Table table;
    table.Set("leaf", "bottom");
    for (int i = 1; i < levels; ++i) {
      CLU_Table outer;
      outer.Set("t", table);
      table = outer;
    }
    return table;
  };
  // MAX_DEPTH - 1 levels make exactly MAX_DEPTH elements, the deepest tree that still round trips.
  const CLU_Table deepest = nest(CL_XML_MAX_DEPTH - 1);
  EXPECT_TRUE(RoundTrip(deepest) == deepest);

  CL_XML_Document doc;
  std::string error;
  // One level more is one element past the limit, and saving refuses it with a reason.
  EXPECT_FALSE(CLU_SaveXML(nest(CL_XML_MAX_DEPTH), &doc, &error));
  EXPECT_NE(error, "");

  // A tree built by hand may be deeper than any parsed one: the reader
  // stops at the limit.
  CL_XML_Node root = doc.CreateNode(CL_XML_Node::ELEMENT, "table");
  doc.SetRoot(root);
  CL_XML_Node at = root;
  // A chain of 2 * MAX_DEPTH tables under the root, twice as deep as the limit allows.
  for (int i = 0; i < 2 * CL_XML_MAX_DEPTH; ++i) {
    at = at.AddChild(doc.CreateNode(CL_XML_Node::ELEMENT, "table"));
  }
  CLU_Table table;
  // The read succeeds overall, and the value where the limit was reached is left as a null.
  EXPECT_TRUE(CLU_LoadXML(&table, root));  // the failure stays where it happened
  const CLU_Entry* inner = table.Get("table");
  int depth = 1;
  // Walks down the "table" keys, counting levels, until the next level is missing or is not a
  // table.
  while (inner && inner->IsTable() && inner->Table()->Get("table")) {
    inner = inner->Table()->Get("table");
    ++depth;
  }
  EXPECT_LE(depth, CL_XML_MAX_DEPTH);
  // The walk must stop within the limit, on the null left where the reader stopped.
  EXPECT_TRUE(inner && inner->IsNull());
}

}  // namespace
