// XML documents loaded from memory: an element with more attributes than
// CL_XML_MAX_ATTRIBUTES is refused before the parser sees it, in every
// encoding the parser detects, while '=' signs elsewhere in the markup
// (values, comments, CDATA, processing instructions, a DOCTYPE) do not count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nupr/init.h"
#include "nupr/text/xml_document.h"

namespace {

const std::string REFUSED =
    "an element has more than " + std::to_string(CL_XML_MAX_ATTRIBUTES) + " attributes";

// `count` attributes named a0, a1, ... (or with another prefix).
std::string Attributes(uint32_t count, const std::string& prefix = "a") {
  std::string text;
  for (uint32_t i = 0; i < count; ++i) text += " " + prefix + std::to_string(i) + "=\"" + "v\"";
  return text;
}

// `text` (ASCII) in code units of `width` bytes, in either order, after an
// optional byte-order mark.
std::string Encode(const std::string& text, int width, bool bigEndian, bool mark) {
  std::string out;
  auto put = [&](uint32_t unit) {
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (bigEndian ? width - 1 - i : i);
      out += char((unit >> shift) & 0xFF);
    }
  };
  if (mark) put(0xFEFF);
  for (char c : text) put(uint8_t(c));
  return out;
}

bool Loads(const std::string& bytes, std::string* error) {
  CL_XML_Document doc;
  CL_Blob blob(bytes);
  const bool loaded = doc.Load(blob, 0);
  *error = doc.GetError();
  return loaded;
}

class XMLAttributesTest : public ::testing::Test {
 protected:
  void SetUp() override { CL_Init(); }
};

TEST_F(XMLAttributesTest, AnElementWithTooManyAttributesIsRefused) {
  const uint32_t limit = CL_XML_MAX_ATTRIBUTES;
  const std::string doctype =
      "<!DOCTYPE r [\n"
      "  <!-- it's a \"comment\" with a=1 and > -->\n"
      "  <!ENTITY e \"x=1 y=2 ]>\">\n"
      "  <?pi don't a=1 ?>\n"
      "  <!ATTLIST r z CDATA 'q=1>'>\n"
      "]>\n";
  const std::string signs(3 * limit, '=');
  struct Case {
    const char* name;
    std::string document;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"at the limit", "<r" + Attributes(limit) + "/>", true},
      {"one past it", "<r" + Attributes(limit + 1) + "/>", false},
      {"one past it, deeper down", "<r><s/><s" + Attributes(limit + 1) + "></s></r>", false},
      {"namespace declarations count", "<r" + Attributes(limit + 1, "xmlns:p") + "/>", false},
      {"spread over elements", "<r" + Attributes(limit) + "><s" + Attributes(limit) + "/></r>",
       true},
      {"signs in a value", "<r a=\"" + signs + ">\" b='\"" + signs + "'/>", true},
      {"signs in text and an end tag", "<r>" + signs + "<s></s  ></r>", true},
      {"signs in a comment", "<r><!-- <s" + Attributes(limit + 1) + "> --></r>", true},
      {"signs in CDATA", "<r><![CDATA[<s" + Attributes(limit + 1) + ">]]></r>", true},
      {"signs in an instruction", "<?pi" + Attributes(limit + 1) + "?><r/>", true},
      {"after a DOCTYPE, at the limit", doctype + "<r" + Attributes(limit) + "/>", true},
      {"after a DOCTYPE, past it", doctype + "<r" + Attributes(limit + 1) + "/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const bool loaded = Loads(c.document, &error);
    if (c.loads) {
      EXPECT_TRUE(loaded) << error;
    } else {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(error, REFUSED);
    }
  }
}

TEST_F(XMLAttributesTest, EveryEncodingTheParserDetectsIsCounted) {
  const std::string within = "<?xml version=\"1.0\"?><r" + Attributes(CL_XML_MAX_ATTRIBUTES) +
                             "/>";
  const std::string past = "<?xml version=\"1.0\"?><r" +
                           Attributes(CL_XML_MAX_ATTRIBUTES + 1) + "/>";
  struct Form {
    const char* name;
    int width;
    bool bigEndian;
    bool mark;
  };
  const Form forms[] = {
      {"UTF-8", 1, true, false},          {"UTF-16LE", 2, false, false},
      {"UTF-16BE", 2, true, false},       {"UTF-16LE, marked", 2, false, true},
      {"UTF-16BE, marked", 2, true, true}, {"UTF-32LE", 4, false, false},
      {"UTF-32BE, marked", 4, true, true},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    std::string error;
    EXPECT_FALSE(Loads(Encode(past, form.width, form.bigEndian, form.mark), &error));
    EXPECT_EQ(error, REFUSED);
    // The parser reads the encodings it supports; none is refused for its
    // attributes.
    Loads(Encode(within, form.width, form.bigEndian, form.mark), &error);
    EXPECT_NE(error, REFUSED);
    if (form.width < 4) {
      EXPECT_TRUE(Loads(Encode(within, form.width, form.bigEndian, form.mark), &error))
          << error;
    }
  }
}

// Every prefix of a document that mixes the constructs, in one and two
// bytes a unit (odd prefixes end inside a unit), is read within its bytes.
TEST_F(XMLAttributesTest, EveryPrefixIsReadWithinItsBytes) {
  const std::string text =
      "<?xml version='1.0'?><!DOCTYPE r [<!-- ' --><!ENTITY e 'a=1'>]>"
      "<r a='1' b=\"=>\"><!-- c=1 --><![CDATA[d=1]]><?p e=1?><s f='1'/></r>";
  for (const std::string& whole : {text, Encode(text, 2, false, true)}) {
    for (size_t size = 0; size <= whole.size(); ++size) {
      std::string error;
      Loads(whole.substr(0, size), &error);
      EXPECT_NE(error, REFUSED) << size;
    }
  }
}

}  // namespace
