// XML documents: loading with the option bits, hostile documents (external
// entities, entity bombs, deep nesting, the network), saving, building and
// walking nodes, copies, stylesheets and their security, and documents used
// on several threads at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "nupr/init.h"
#include "nupr/text/xml_document.h"

namespace {

// Each test gets CL_Init, a fresh temporary folder, and secret.txt holding TOPSECRET. Tests that
// probe file access search outputs and error messages for that marker.
class XMLDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CL_Init();
    // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the path of the folder it
    // created.
    char pattern[] = "/tmp/tovralib-xml-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fFolder = pattern;
    // A local file that no document may read.
    WriteFile("secret.txt", "TOPSECRET");
  }
  void TearDown() override {
    // Removes the folder and every file a test wrote into it.
    const std::string command = "rm -rf '" + fFolder + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string Path(const std::string& name) const { return fFolder + "/" + name; }
  void WriteFile(const std::string& name, const std::string& text) const {
    // The ofstream is a temporary, so the file is flushed and closed before the statement ends.
    std::ofstream(Path(name)) << text;
  }
  // Checks only whether the file exists; the stylesheet test uses it to show nothing was written.
  bool Exists(const std::string& name) const { return access(Path(name).c_str(), F_OK) == 0; }

  std::string fFolder;
};

bool LoadText(CL_XML_Document* doc, const std::string& text, uint32_t options) {
  CL_Blob blob(text);
  // The blob is built from the text on each call, so every load starts from the first byte.
  return doc->Load(blob, options);
}

std::string SaveText(const CL_XML_Document& doc) {
  CL_Blob blob;
  EXPECT_TRUE(doc.Save(blob));
  // Save must leave the blob's position at zero for the test to pass.
  EXPECT_EQ(blob.Tell(), 0u);
  return blob.Raw();
}

// The children of `node` as one letter a child: E(lement), T(ext),
// C(omment), D(eclaration), U(nknown).
std::string Kinds(const CL_XML_Node& node) {
  std::string kinds;
  for (CL_XML_Node child = node.GetChildren(); child; child = child.GetNext()) {
    // GetType indexes the five-letter string, so the node kinds must be numbered 0 to 4 in that
    // order; a sixth kind would read past the letters.
    kinds += "ETCDU"[child.GetType()];
  }
  return kinds;
}

// The text a stylesheet gives for `xml`, or "FAILED: message".
std::string Apply(const std::string& xml, const std::string& xslt) {
  CL_XML_Document doc, style;
  if (!LoadText(&doc, xml, 0)) return "FAILED: " + doc.GetError();
  // The stylesheet is loaded with entity substitution, so an internal entity in it becomes plain
  // text before the transform.
  if (!LoadText(&style, xslt, CL_XML_SUBSTITUTE_ENTITIES)) return "FAILED: " + style.GetError();
  CL_Blob output("untouched");
  if (!doc.Transform(style, &output)) {
    // A failed transform must not write anything into output; the marker text proves it.
    EXPECT_EQ(output.Raw(), "untouched");
    return "FAILED: " + doc.GetError();
  }
  return output.Raw();
}

std::string Stylesheet(const std::string& body, const std::string& extra = "") {
  // Wraps body in a text-output stylesheet whose single template matches the root. extra adds
  // attributes to the stylesheet element, such as an extension namespace.
  return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"" +
         extra + "><xsl:output method=\"text\"/><xsl:template match=\"/\">" + body +
         "</xsl:template></xsl:stylesheet>";
}

// ------------------------------------------------------------------ loading

TEST_F(XMLDocumentTest, OptionBitsShapeTheTree) {
  const std::string indented = "<r>\n  <a>1</a>\n  <b/>\n</r>";
  const std::string mixed = "<r><!--c--><?pi data?><![CDATA[x<y]]><e/>text</r>";
  struct Case {
    // The references point into the two strings above, which outlive the array.
    const std::string& text;
    uint32_t options;
    const char* kinds;
  } cases[] = {
      {indented, 0, "EE"},                   // blank text nodes dropped
      {indented, CL_XML_KEEP_BLANKS, "TETET"},
      {mixed, 0, "CDUET"},                   // CDATA is its own kind
      {mixed, CL_XML_MERGE_CDATA, "CDTET"},  // ... or merged into text
  };
  // Default options drop whitespace-only text, so the indented document gives EE, and KEEP_BLANKS
  // keeps the three newline texts around the elements. In mixed, the comment is C, the processing
  // instruction is D and the CDATA section is U unless MERGE_CDATA makes it text.
  for (const Case& c : cases) {
    CL_XML_Document doc;
    ASSERT_TRUE(LoadText(&doc, c.text, c.options)) << doc.GetError();
    EXPECT_EQ(Kinds(doc.GetRoot()), c.kinds) << c.text << " options " << c.options;
    EXPECT_EQ(doc.GetError(), "");
  }
  CL_XML_Document doc;
  ASSERT_TRUE(LoadText(&doc, mixed, CL_XML_MERGE_CDATA));
  // The content joins the CDATA x<y with the trailing text; the comment and the instruction add
  // nothing.
  EXPECT_EQ(doc.GetRoot().GetNodeContent(), "x<ytext");  // comments are not content
}

TEST_F(XMLDocumentTest, MalformedInputFailsWithTheParsersMessageAndKeepsTheTree) {
  std::string deep;
  // deep nests twice the depth limit and must fail; limit further down nests exactly the limit and
  // must load.
  for (int i = 0; i < 2 * CL_XML_MAX_DEPTH; ++i) deep += "<a>";
  for (int i = 0; i < 2 * CL_XML_MAX_DEPTH; ++i) deep += "</a>";
  // Each entity repeats the previous one ten times. a is 10 characters, so i is 10^9 characters,
  // and the ten references in r would make 10^10. Loading must fail with and without substitution.
  const std::string bomb =
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
      "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">"
      "]><r>&i;&i;&i;&i;&i;&i;&i;&i;&i;&i;</r>";
  // a refers to b and b back to a, so expanding either never ends.
  const std::string loop = "<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><r>&a;</r>";
  // The inputs cover empty and blank text, an unclosed element, a mismatched end tag, a repeated
  // attribute, an undefined entity and two root elements.
  const std::string inputs[] = {"", "   ", "not xml", "<a>", "<a></b>", "<a x='1' x='2'/>",
                                "<a>&undefined;</a>", "<a/><b/>", deep, bomb, loop};
  for (const std::string& input : inputs) {
    for (uint32_t options : {0u, uint32_t(CL_XML_SUBSTITUTE_ENTITIES)}) {
      CL_XML_Document doc;
      // Each document first holds <kept/>, so the checks below show that a failed load leaves the
      // earlier tree in place.
      ASSERT_TRUE(LoadText(&doc, "<kept/>", 0));
      EXPECT_FALSE(LoadText(&doc, input, options)) << input.substr(0, 60);
      EXPECT_NE(doc.GetError(), "") << input.substr(0, 60);
      EXPECT_EQ(doc.GetRoot().GetName(), "kept");
    }
  }
  // The nesting limit itself is accepted.
  std::string limit;
  for (int i = 0; i < CL_XML_MAX_DEPTH; ++i) limit += "<a>";
  for (int i = 0; i < CL_XML_MAX_DEPTH; ++i) limit += "</a>";
  CL_XML_Document doc;
  EXPECT_TRUE(LoadText(&doc, limit, 0)) << doc.GetError();
  // A later success clears the message.
  EXPECT_FALSE(LoadText(&doc, "<", 0));
  EXPECT_TRUE(LoadText(&doc, "<ok/>", 0));
  EXPECT_EQ(doc.GetError(), "");
}

// Each document tries another route to secret.txt: a file URL, a plain path, a parameter entity,
// an external subset, and an attribute value. All option values 0 to 31 are tried. Whether the
// load succeeds or not, neither the saved text nor the error may contain the marker.
TEST_F(XMLDocumentTest, ExternalEntitiesNeverReadLocalFiles) {
  const std::string secret = "file://" + Path("secret.txt");
  WriteFile("entities.dtd", "<!ENTITY ext SYSTEM \"" + secret + "\">");
  const std::string documents[] = {
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + "\">]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + Path("secret.txt") + "\">]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + Path("entities.dtd") + "\"> %p;]><r>&ext;</r>",
      "<!DOCTYPE r SYSTEM \"" + Path("entities.dtd") + "\"><r>&ext;</r>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + "\">]><r a=\"&x;\"/>",
  };
  for (const std::string& text : documents) {
    for (uint32_t options = 0; options < 32; ++options) {
      CL_XML_Document doc;
      CL_Blob saved;
      if (LoadText(&doc, text, options)) {
        ASSERT_TRUE(doc.Save(saved));
      }
      EXPECT_EQ(saved.Raw().find("TOPSECRET"), std::string::npos) << text << " " << options;
      EXPECT_EQ(doc.GetError().find("TOPSECRET"), std::string::npos);
    }
  }
}

// The DTD gives attribute v a default of from-dtd. That default appears on a only when LOAD_DTD or
// VALIDATE reads the external subset; SUBSTITUTE_ENTITIES alone does not.
TEST_F(XMLDocumentTest, TheExternalDTDLoadsOnlyWhenAsked) {
  WriteFile("r.dtd", "<!ELEMENT r (a)><!ELEMENT a EMPTY><!ATTLIST a v CDATA \"from-dtd\">");
  const std::string text = "<!DOCTYPE r SYSTEM \"" + Path("r.dtd") + "\"><r><a/></r>";
  struct Case {
    uint32_t options;
    bool loaded;
  } cases[] = {{0, false},
               {CL_XML_SUBSTITUTE_ENTITIES, false},
               {CL_XML_LOAD_DTD, true},
               {CL_XML_VALIDATE, true}};
  for (const Case& c : cases) {
    CL_XML_Document doc;
    ASSERT_TRUE(LoadText(&doc, text, c.options)) << c.options << ": " << doc.GetError();
    std::string value;
    EXPECT_EQ(doc.GetRoot().GetChildren().GetAttribute("v", &value), c.loaded) << c.options;
    if (c.loaded) {
      EXPECT_EQ(value, "from-dtd");
    }
  }
}

TEST_F(XMLDocumentTest, ValidationFailureIsAFailure) {
  const std::string dtd = "<!DOCTYPE r [<!ELEMENT r (a)><!ELEMENT a EMPTY>]>";
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {{dtd + "<r><a/></r>", true}, {dtd + "<r><b/></r>", false}, {"<r/>", false}};
  // Validation fails on a content-model mismatch and on a document with no DTD, and the error is
  // empty exactly when the document is valid.
  for (const Case& c : cases) {
    CL_XML_Document doc;
    EXPECT_EQ(LoadText(&doc, c.text, CL_XML_VALIDATE), c.valid) << c.text;
    EXPECT_EQ(doc.GetError().empty(), c.valid) << doc.GetError();
    // Without the bit the same documents are only checked for form.
    EXPECT_TRUE(LoadText(&doc, c.text, 0));
  }
}

TEST_F(XMLDocumentTest, NoParseReachesTheNetwork) {
  // A listener on the loopback interface stands for any server: no load may
  // connect to it, whatever the options.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // Port zero in the zeroed address lets the system pick a free port; getsockname then reads the
  // chosen port back into address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The listening socket queues any incoming connection, so a load that connected would leave
  // something for accept to find.
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
  const std::string documents[] = {
      "<!DOCTYPE r SYSTEM \"" + url + "\"><r/>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + url + "\">]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + url + "\"> %p;]><r/>",
  };
  for (const std::string& text : documents) {
    for (uint32_t options = 0; options < 32; ++options) {
      CL_XML_Document doc;
      // The result of each load is ignored; only whether anything connected matters.
      LoadText(&doc, text, options);
    }
  }
  // Neither can a stylesheet.
  Apply("<r/>", Stylesheet("<xsl:value-of select=\"document('" + url + "')\"/>"));
  // In non-blocking mode accept returns at once, and a negative result means no connection was
  // queued during the loads or the transform.
  fcntl(listener, F_SETFL, O_NONBLOCK);
  EXPECT_LT(accept(listener, nullptr, nullptr), 0);
  close(listener);
}

TEST_F(XMLDocumentTest, LoadsFilesWithTheirRelativeDTD) {
  WriteFile("r.dtd", "<!ENTITY greeting \"hello\">");
  WriteFile("doc.xml", "<!DOCTYPE r SYSTEM \"r.dtd\"><r>&greeting;</r>");
  // The relative r.dtd is resolved next to doc.xml, and with substitution the greeting entity
  // becomes hello.
  CL_XML_Document doc(Path("doc.xml"), CL_XML_LOAD_DTD | CL_XML_SUBSTITUTE_ENTITIES);
  EXPECT_EQ(doc.GetError(), "");
  EXPECT_EQ(doc.GetRoot().GetNodeContent(), "hello");

  CL_XML_Document missing(Path("missing.xml"), 0);
  // A file that cannot be read leaves a null root and a message.
  EXPECT_FALSE(missing.GetRoot());
  EXPECT_NE(missing.GetError(), "");
}

// ------------------------------------------------------------------- saving

TEST_F(XMLDocumentTest, BuildsNodesAndSavesIndentedUTF8) {
  CL_XML_Document doc;
  // A new document has no root until SetRoot.
  EXPECT_FALSE(doc.GetRoot());
  CL_XML_Node root = doc.CreateNode(CL_XML_Node::ELEMENT, "root");
  doc.SetRoot(root);
  CL_XML_Node child = root.AddChild(doc.CreateNode(CL_XML_Node::ELEMENT, "child"));
  // The value holds every character that must be escaped in a double-quoted attribute, plus a tab.
  // The tab is saved as &#9;, so it survives the attribute normalisation of a reload.
  child.AddAttribute("name", "a<b&\"c\"\t");
  child.AddChild(doc.CreateNode(CL_XML_Node::TEXT, "1 < 2 & \xC3\xA8"));
  root.AddChild(doc.CreateNode(CL_XML_Node::COMMENT, "note"));
  root.AddChild(doc.CreateNode(CL_XML_Node::DECLARATION, "target"));
  // UNKNOWN nodes cannot be created, so CreateNode gives a null node.
  EXPECT_FALSE(doc.CreateNode(CL_XML_Node::UNKNOWN, "x"));

  const std::string text = SaveText(doc);
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<root>\n"
            "  <child name=\"a&lt;b&amp;&quot;c&quot;&#9;\">1 &lt; 2 &amp; \xC3\xA8</child>\n"
            "  <!--note-->\n"
            "  <?target?>\n"
            "</root>\n");

  // What was saved loads back to the same tree.
  CL_XML_Document again;
  // Reloading with default options drops the indentation, leaving element, comment and
  // declaration.
  ASSERT_TRUE(LoadText(&again, text, 0));
  EXPECT_EQ(Kinds(again.GetRoot()), "ECD");
  std::string name;
  ASSERT_TRUE(again.GetRoot().GetChildren().GetAttribute("name", &name));
  EXPECT_EQ(name, "a<b&\"c\"\t");
  EXPECT_EQ(again.GetRoot().GetChildren().GetNodeContent(), "1 < 2 & \xC3\xA8");
  // Saving the reloaded tree must give byte for byte the same text.
  EXPECT_EQ(SaveText(again), text);

  // A file too.
  ASSERT_TRUE(doc.Save(Path("saved.xml")));
  CL_XML_Document fromFile(Path("saved.xml"), 0);
  EXPECT_EQ(SaveText(fromFile), text);
  // Saving into a folder that does not exist fails.
  EXPECT_FALSE(doc.Save(Path("no-such-folder/saved.xml")));
}

TEST_F(XMLDocumentTest, NodesWalkAndChange) {
  CL_XML_Document doc;
  ASSERT_TRUE(LoadText(&doc, "<r>\n<a x=\"1\">t</a>\n<b/>\n</r>", 0));
  CL_XML_Node root = doc.GetRoot();
  CL_XML_Node a = root.GetChildren();
  CL_XML_Node b = a.GetNext();
  EXPECT_EQ(a.GetName(), "a");
  EXPECT_EQ(a.GetParent(), root);
  EXPECT_EQ(a.GetLineNumber(), 2);
  EXPECT_EQ(b.GetLineNumber(), 3);
  EXPECT_FALSE(b.GetNext());
  EXPECT_FALSE(b.GetChildren());
  EXPECT_EQ(a.GetChildren().GetName(), "");  // a text node has no name
  EXPECT_FALSE(root.GetParent().GetParent());

  EXPECT_TRUE(a.HasAttribute("x"));
  EXPECT_FALSE(a.HasAttribute("y"));
  std::string value = "unchanged";
  EXPECT_FALSE(a.GetAttribute("y", &value));
  // A missing attribute leaves the output string unchanged.
  EXPECT_EQ(value, "unchanged");
  a.DeleteAttribute("x");
  EXPECT_FALSE(a.HasAttribute("x"));

  // Content set on an element is text, markup characters included.
  a.SetNodeContent("<i>&amp;</i>");
  // Setting content replaces the children with one text node holding the string as given.
  EXPECT_EQ(Kinds(a), "T");
  EXPECT_EQ(a.GetNodeContent(), "<i>&amp;</i>");

  // Detach hands the node over; Delete frees it.
  CL_XML_Node detached = a.Detach();
  EXPECT_EQ(Kinds(root), "E");
  EXPECT_FALSE(detached.GetParent());
  b.AddChild(detached);
  EXPECT_EQ(Kinds(b), "E");
  b.Delete();
  EXPECT_FALSE(b);
  EXPECT_EQ(Kinds(root), "");

  // A null node answers every query with its empty result.
  CL_XML_Node none;
  EXPECT_EQ(none.GetType(), CL_XML_Node::UNKNOWN);
  EXPECT_EQ(none.GetName(), "");
  EXPECT_EQ(none.GetNodeContent(), "");
  EXPECT_FALSE(none.GetChildren());
  EXPECT_FALSE(none.AddChild(root));
  EXPECT_FALSE(none.HasAttribute("x"));
  EXPECT_EQ(none.GetLineNumber(), 0);
  none.Delete();
}

// The copy owns its own tree, so deleting a child in it leaves doc as it was. Assignment through a
// const reference to itself must keep the tree. A move leaves the source with no root, but still
// usable.
TEST_F(XMLDocumentTest, CopiesAreDeepAndMovesHandOver) {
  CL_XML_Document doc;
  ASSERT_TRUE(LoadText(&doc, "<r><a/></r>", 0));
  CL_XML_Document copy(doc);
  copy.GetRoot().GetChildren().Delete();
  EXPECT_EQ(Kinds(doc.GetRoot()), "E");
  EXPECT_EQ(Kinds(copy.GetRoot()), "");

  copy = doc;
  EXPECT_EQ(Kinds(copy.GetRoot()), "E");
  const CL_XML_Document& same = copy;
  copy = same;
  EXPECT_EQ(Kinds(copy.GetRoot()), "E");

  CL_XML_Document moved(std::move(copy));
  EXPECT_EQ(moved.GetRoot().GetName(), "r");
  EXPECT_FALSE(copy.GetRoot());
  copy = std::move(moved);
  EXPECT_EQ(copy.GetRoot().GetName(), "r");
  EXPECT_FALSE(moved.GetRoot());
  // A moved-from document can be used again.
  moved.SetRoot(moved.CreateNode(CL_XML_Node::ELEMENT, "again"));
  EXPECT_EQ(moved.GetRoot().GetName(), "again");
  EXPECT_TRUE(LoadText(&moved, "<x/>", 0));
}

// -------------------------------------------------------------- stylesheets

TEST_F(XMLDocumentTest, TransformsCaptureTheOutput) {
  const std::string xml = "<r><i>1</i><i>2</i></r>";
  const std::string xmlOutput =
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:output method=\"xml\" indent=\"no\"/><xsl:template match=\"/\">"
      "<sum><xsl:value-of select=\"sum(//i)\"/></sum></xsl:template></xsl:stylesheet>";
  struct Case {
    std::string xslt;
    std::string output;
  } cases[] = {
      {Stylesheet("<xsl:for-each select=\"//i\">[<xsl:value-of select=\".\"/>]</xsl:for-each>"),
       "[1][2]"},
      {xmlOutput, "<?xml version=\"1.0\"?>\n<sum>3</sum>"},
      {Stylesheet(""), ""},  // a result without text is still a result
      // Non-ASCII output stays UTF-8.
      {Stylesheet("\xC3\xA8\xE2\x82\xAC"), "\xC3\xA8\xE2\x82\xAC"},
      // An internal entity of the stylesheet is substituted.
      {"<!DOCTYPE s [<!ENTITY e \"entity\">]>" + Stylesheet("&e;"), "entity"},
  };
  // The ten-level XML output starts with a declaration, while text output carries only the
  // characters the templates produce.
  for (const Case& c : cases) EXPECT_EQ(Apply(xml, c.xslt), c.output) << c.xslt;
}

TEST_F(XMLDocumentTest, FailedTransformsLeaveTheOutputAndSayWhy) {
  struct Case {
    std::string xslt;
    const char* message;  // a part of the message
  } cases[] = {
      {"<notxslt/>", "not a stylesheet"},
      {Stylesheet("<xsl:value-of select=\"1 +\"/>"), "1 +"},  // compiles with an error
      {Stylesheet("<xsl:message terminate=\"yes\">stop here</xsl:message>"), "stop here"},
      {Stylesheet("<xsl:value-of select=\"undefined-function()\"/>"), "undefined-function"},
  };
  for (const Case& c : cases) {
    const std::string result = Apply("<r/>", c.xslt);
    // rfind from position 0 returns 0 only when the result starts with FAILED: .
    EXPECT_EQ(result.rfind("FAILED: ", 0), 0u) << c.xslt;
    EXPECT_NE(result.find(c.message), std::string::npos) << result;
  }
}

TEST_F(XMLDocumentTest, StylesheetsCannotTouchFiles) {
  WriteFile("imported.xsl", Stylesheet("IMPORTEDBODY"));
  const std::string secret = Path("secret.txt");
  WriteFile("secret.xml", "<s>TOPSECRET</s>");
  // Declaring the saxon prefix as an extension prefix makes saxon:output an instruction, not a
  // literal result element.
  const std::string saxon = " xmlns:saxon=\"http://icl.com/saxon\" extension-element-prefixes=\"saxon\"";
  // Each writer must fail, and neither written.txt nor the dir folder may exist afterwards.
  const std::string writers[] = {
      Stylesheet("<xsl:document href=\"" + Path("written.txt") + "\">x</xsl:document>"),
      Stylesheet("<saxon:output href=\"" + Path("written.txt") + "\">x</saxon:output>", saxon),
      Stylesheet("<xsl:document href=\"" + Path("dir/written.txt") + "\">x</xsl:document>"),
  };
  for (const std::string& xslt : writers) {
    const std::string result = Apply("<r/>", xslt);
    EXPECT_EQ(result.rfind("FAILED: ", 0), 0u) << result;
    EXPECT_FALSE(Exists("written.txt"));
    EXPECT_FALSE(Exists("dir"));
  }
  // Readers try document() by path and by file URL, xsl:import and an external entity. The result
  // may succeed or fail, but must carry neither the secret nor the imported body.
  const std::string readers[] = {
      Stylesheet("<xsl:copy-of select=\"document('" + Path("secret.xml") + "')\"/>"),
      Stylesheet("<xsl:copy-of select=\"document('file://" + Path("secret.xml") + "')\"/>"),
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:import href=\"" + Path("imported.xsl") + "\"/></xsl:stylesheet>",
      "<!DOCTYPE s [<!ENTITY e SYSTEM \"" + secret + "\">]>" + Stylesheet("&e;"),
  };
  for (const std::string& xslt : readers) {
    const std::string result = Apply("<r/>", xslt);
    EXPECT_EQ(result.find("TOPSECRET"), std::string::npos) << xslt;
    EXPECT_EQ(result.find("IMPORTEDBODY"), std::string::npos) << result;
  }
}

// ------------------------------------------------------------------ threads

TEST_F(XMLDocumentTest, ThreadsLoadSaveAndTransformAtOnce) {
  const std::string xslt =
      Stylesheet("<xsl:for-each select=\"//i\"><xsl:value-of select=\".\"/>,</xsl:for-each>");
  std::vector<std::thread> threads;
  // One counter per thread, each touched by its own thread only, so no lock is needed until the
  // join.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is copied so each thread keeps its own index; everything else is shared by reference.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // t * 1000 + round is unique across threads because round stays below 1000; for example,
        // thread 2 in round 5 gives 2005.
        const std::string n = std::to_string(t * 1000 + round);
        // Each thread uses other options, so that settings leaking between
        // threads would show.
        const uint32_t options = t % 2 ? uint32_t(CL_XML_KEEP_BLANKS) : 0u;
        CL_XML_Document doc, style, broken;
        const bool loaded = LoadText(&doc, "<r>\n <i>" + n + "</i>\n</r>", options) &&
                            LoadText(&style, xslt, CL_XML_SUBSTITUTE_ENTITIES);
        CL_Blob output;
        // The chain stops at the first failed step, so a round counts as one failure. With blanks
        // kept the root holds text, element, text (TET), and the stylesheet prints the single
        // number followed by a comma.
        const bool ok = loaded && Kinds(doc.GetRoot()) == (t % 2 ? "TET" : "E") &&
                        doc.Transform(style, &output) && output.Raw() == n + "," &&
                        !LoadText(&broken, "<r>" + n, 0) && !broken.GetError().empty() &&
                        SaveText(doc).find(n) != std::string::npos;
        if (!ok) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Each thread is reported on its own, so a failure names the options it used.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
