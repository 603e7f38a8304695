#include "nupr/text/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nupr/init.h"

namespace {

using namespace std::string_literals;

class RegExTest : public testing::Test {
 protected:
  void SetUp() override { CL_Init(); }
};

// The whole matches of a walk through `text`, as (start, end) pairs; the
// walk's last status in `*status`.
std::vector<std::pair<int, int>> Walk(const CL_RegEx& re, const std::string& text,
                                      CL_Status* status) {
  std::vector<std::pair<int, int>> found;
  CL_Match match;
  CL_Match* previous = nullptr;
  while ((*status = re.Find(text, &match, previous)) == CL_OK) {
    found.emplace_back(match.fStart[0], match.fEnd[0]);
    previous = &match;
    if (found.size() > 2 * text.size() + 2) break;  // a walk that never ends
  }
  return found;
}

TEST_F(RegExTest, FindsMatchesAndGroups) {
  CL_RegEx re("(\\w+)@(\\w+)?(x)?");
  ASSERT_TRUE(re.IsValid());
  EXPECT_EQ(re.GetError(), "");
  const std::string text = "mail: joe@example";
  CL_Match match;
  ASSERT_EQ(re.Find(text, &match, nullptr), CL_OK);
  ASSERT_EQ(match.fNumGroups, 4);
  EXPECT_EQ(match.fText[0], "joe@example");
  EXPECT_EQ(match.fStart[0], 6);
  EXPECT_EQ(match.fEnd[0], 17);
  EXPECT_EQ(match.fText[1], "joe");
  EXPECT_EQ(match.fText[2], "example");
  // A group that took no part: empty, offsets -1.
  EXPECT_EQ(match.fText[3], "");
  EXPECT_EQ(match.fStart[3], -1);
  EXPECT_EQ(match.fEnd[3], -1);
  // The views point into the searched text.
  EXPECT_EQ(match.fText[1].data(), text.data() + 6);
}

TEST_F(RegExTest, WalksThroughATextWithPrevious) {
  CL_RegEx re("[0-9]+");
  const std::string text = "a1b22";
  CL_Match first, second, third;
  ASSERT_EQ(re.Find(text, &first, nullptr), CL_OK);
  EXPECT_EQ(std::make_pair(first.fStart[0], first.fEnd[0]), std::make_pair(1, 2));
  ASSERT_EQ(re.Find(text, &second, &first), CL_OK);
  EXPECT_EQ(std::make_pair(second.fStart[0], second.fEnd[0]), std::make_pair(3, 5));
  EXPECT_EQ(second.fText[0], "22");
  EXPECT_EQ(re.Find(text, &third, &second), CL_ERROR_NO_RESULT);
  // The same object as match and previous.
  CL_Match walking;
  ASSERT_EQ(re.Find(text, &walking, nullptr), CL_OK);
  ASSERT_EQ(re.Find(text, &walking, &walking), CL_OK);
  EXPECT_EQ(walking.fText[0], "22");
}

TEST_F(RegExTest, EmptyMatchesMoveOnByOneCharacter) {
  struct Case {
    const char* pattern;
    std::string text;
    std::vector<std::pair<int, int>> matches;
  } cases[] = {
      {"x*", "ab", {{0, 0}, {1, 1}, {2, 2}}},
      {"b*", "ab", {{0, 0}, {1, 2}, {2, 2}}},
      {"a*?", "aa", {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}}},
      {"", "", {{0, 0}}},
      // Two-, three- and four-byte characters are stepped over whole.
      {"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {{0, 0}, {2, 2}, {5, 5}, {9, 9}}},
      {"\\b", "ab cd", {{0, 0}, {2, 2}, {3, 3}, {5, 5}}},
      {"$", "a\nb\n", {{3, 3}, {4, 4}}},  // before a final newline, and at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    CL_RegEx re(c.pattern);
    CL_Status status = CL_OK;
    EXPECT_EQ(Walk(re, c.text, &status), c.matches);
    EXPECT_EQ(status, CL_ERROR_NO_RESULT);
  }
}

TEST_F(RegExTest, LiteralPatternsFindWhatTheMatcherFinds) {
  // A pattern of plain characters is searched as bytes; the same text in a
  // group goes through the matcher.
  struct Case {
    std::string pattern;
    std::string text;
  } cases[] = {
      {"ab", "aaabab ab"},
      {"aa", "aaaaa"},
      {"\xC3\xA8", "caff\xC3\xA8 \xC3\xA8\xC3\xA8"},
      {"caff\xC3\xA8", "caffe caff\xC3\xA8"},
      {"x y", "x  y x y"},
      {"\r\n", "a\r\nb\n\r\n"},
      {"b\0c"s, "ab\0cb\0c"s},
      {"#]}", "a#]}b"},
      {"absent", "nothing here"},
      {"long", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    CL_Status literalStatus = CL_OK, matcherStatus = CL_OK;
    EXPECT_EQ(Walk(CL_RegEx(c.pattern), c.text, &literalStatus),
              Walk(CL_RegEx("(?:" + c.pattern + ")"), c.text, &matcherStatus));
    EXPECT_EQ(literalStatus, matcherStatus);
  }
}

TEST_F(RegExTest, AnyLineEndingIsANewline) {
  // Each line ending: LF, CR, CRLF, VT, FF, NEL, LS, PS.
  const std::string text = "a\nb\rc\r\nd\ve\ff\xC2\x85g\xE2\x80\xA8h\xE2\x80\xA9i";
  CL_RegEx re("(?m)^.$");
  CL_Status status = CL_OK;
  EXPECT_EQ(Walk(re, text, &status).size(), 9u);
}

TEST_F(RegExTest, PatternsThatDoNotCompileExplainWhy) {
  struct Case {
    std::string pattern;
    int32_t position;
  } cases[] = {
      {"(abc", 4},
      {"a[b", 3},
      {"*a", 0},
      {"ab\xC3", 2},  // a pattern that is not well-formed UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    CL_RegEx re(c.pattern);
    EXPECT_FALSE(re.IsValid());
    int32_t position = -7;
    const std::string error = re.GetError(&position);
    EXPECT_FALSE(error.empty());
    EXPECT_LT(error.size(), 256u);
    EXPECT_EQ(position, c.position);
    CL_Match match;
    EXPECT_EQ(re.Find("abc", &match, nullptr), CL_ERROR_GENERIC);
    EXPECT_EQ(match.fNumGroups, 0);
  }
  EXPECT_NE(CL_RegEx("(abc").GetError().find("missing closing parenthesis"), std::string::npos);
  // No pattern at all.
  CL_RegEx none;
  CL_Match match;
  EXPECT_EQ(none.GetError(), "");
  EXPECT_EQ(none.Find("abc", &match, nullptr), CL_ERROR_GENERIC);
}

TEST_F(RegExTest, ZeroBytesArePartOfPatternAndText) {
  CL_RegEx re("b\0c"s);
  ASSERT_TRUE(re.IsValid());
  CL_Match match;
  ASSERT_EQ(re.Find("ab\0cd"s, &match, nullptr), CL_OK);
  EXPECT_EQ(match.fStart[0], 1);
  EXPECT_EQ(match.fEnd[0], 4);
  EXPECT_EQ(CL_RegEx("b"s).Find("ab\0cd"s, &match, nullptr), CL_OK);
}

TEST_F(RegExTest, TextThatIsNotUtf8NeverReachesTheMatcher) {
  CL_RegEx re(".");
  CL_Match match;
  for (const std::string& bad : {"ab\xC3"s, "\xFF"s, "a\xED\xA0\x80"s, "\xC0\x80"s}) {
    match.fNumGroups = 0;
    EXPECT_EQ(re.Find(bad, &match, nullptr), CL_ERROR_GENERIC) << testing::PrintToString(bad);
    EXPECT_EQ(match.fNumGroups, 0);
  }
  // A previous match that does not end on a character of the text.
  const std::string text = "\xC3\xA9\xC3\xA9";
  CL_Match previous;
  ASSERT_EQ(re.Find(text, &previous, nullptr), CL_OK);
  previous.fEnd[0] = 1;
  EXPECT_EQ(re.Find(text, &match, &previous), CL_ERROR_GENERIC);
  previous.fEnd[0] = 5;
  EXPECT_EQ(re.Find(text, &match, &previous), CL_ERROR_NO_RESULT);
}

TEST_F(RegExTest, TooManyGroupsIsTooComplex) {
  struct Case {
    const char* pattern;
    CL_Status status;
  } cases[] = {
      {"(a)(b)(c)(d)(e)(f)(g)(h)", CL_OK},  // nine entries
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)", CL_ERROR_REGEX_TOO_COMPLEX},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(x)?", CL_ERROR_REGEX_TOO_COMPLEX},
      {"(?:a)(?:b)(?:c)(?:d)(?:e)(?:f)(?:g)(?:h)(?:i)(?:j)", CL_OK},
  };
  for (const Case& c : cases) {
    CL_Match match;
    EXPECT_EQ(CL_RegEx(c.pattern).Find("abcdefghij", &match, nullptr), c.status) << c.pattern;
  }
}

TEST_F(RegExTest, CatastrophicBacktrackingEndsWithAnError) {
  const std::string text = std::string(40, 'a') + "!";
  CL_Match match;
  EXPECT_EQ(CL_RegEx("(a+)+$").Find(text, &match, nullptr), CL_ERROR_REGEX_TOO_COMPLEX);
  EXPECT_EQ(CL_RegEx("(a|aa)+$").Find(text, &match, nullptr), CL_ERROR_REGEX_TOO_COMPLEX);
  // Deep but linear matching of a long text is not a limit (more than the
  // JIT's stack holds: the interpreter takes over).
  const std::string many(200000, 'x');
  ASSERT_EQ(CL_RegEx("(x|y)*$").Find(many, &match, nullptr), CL_OK);
  EXPECT_EQ(match.fEnd[0], 200000);
}

TEST_F(RegExTest, SameTextSharesOneCompiledPattern) {
  const std::string text = "shared-pattern-[0-9]";
  CL_RegEx a(text), b(text), other("shared-pattern-[a-z]");
  EXPECT_TRUE(a.SharesPatternWith(b));
  EXPECT_FALSE(a.SharesPatternWith(other));
  EXPECT_TRUE(CL_RegEx::IsCached(text));
  // Patterns that fail to compile are cached as well.
  CL_RegEx bad1("shared-bad-("), bad2("shared-bad-(");
  EXPECT_TRUE(bad1.SharesPatternWith(bad2));
  EXPECT_EQ(bad1.GetError(), bad2.GetError());
}

TEST_F(RegExTest, TheLeastRecentlyUsedPatternIsEvicted) {
  auto name = [](int i) { return "evict-" + std::to_string(i) + "-[a-z]+"; };
  CL_RegEx first(name(0));
  CL_RegEx second(name(1));
  for (int i = 2; i < int(CL_RegEx::CACHE_CAPACITY); ++i) CL_RegEx filler(name(i));
  // Using the first again makes the second the least recently used.
  CL_RegEx again(name(0));
  EXPECT_TRUE(again.SharesPatternWith(first));
  CL_RegEx newest(name(int(CL_RegEx::CACHE_CAPACITY)));  // the 257th distinct text
  EXPECT_TRUE(CL_RegEx::IsCached(name(0)));
  EXPECT_FALSE(CL_RegEx::IsCached(name(1)));
  EXPECT_TRUE(CL_RegEx::IsCached(name(2)));
  // The object holding the evicted pattern still works; a new object gets a
  // fresh compilation.
  CL_Match match;
  ASSERT_EQ(second.Find("xx evict-1-abc", &match, nullptr), CL_OK);
  EXPECT_EQ(match.fText[0], "evict-1-abc");
  CL_RegEx recompiled(name(1));
  EXPECT_FALSE(recompiled.SharesPatternWith(second));
  EXPECT_TRUE(CL_RegEx::IsCached(name(1)));
}

// Every entry of every match of a walk, as "start-end" texts; the walk's
// last status in `*status`.
std::vector<std::string> WalkEntries(const CL_RegEx& re, std::string_view text,
                                     CL_Status* status) {
  std::vector<std::string> found;
  CL_RegExWalk walk(re, text);
  while ((*status = walk.Next()) == CL_OK && found.size() < 4 * text.size() + 20) {
    for (int32_t i = 0; i < walk.GetEntries(); ++i) {
      found.push_back(std::to_string(walk.Start(i)) + "-" + std::to_string(walk.End(i)));
    }
  }
  return found;
}

// The same by FindInValidText, each search starting from the previous match.
std::vector<std::string> FindEntries(const CL_RegEx& re, std::string_view text,
                                     CL_Status* status) {
  std::vector<std::string> found;
  CL_Match match;
  const CL_Match* previous = nullptr;
  while ((*status = re.FindInValidText(text, &match, previous)) == CL_OK &&
         found.size() < 4 * text.size() + 20) {
    for (int32_t i = 0; i < match.fNumGroups; ++i) {
      found.push_back(std::to_string(match.fStart[i]) + "-" + std::to_string(match.fEnd[i]));
    }
    previous = &match;
  }
  return found;
}

TEST_F(RegExTest, AWalkFindsWhatRepeatedSearchesFind) {
  struct Case {
    std::string pattern;
    std::string text;
    CL_Status status;  // how the walk ends
  } cases[] = {
      {"([a-z]+)=([0-9]+)", "ab=12;c=3;;d=;e=45", CL_ERROR_NO_RESULT},
      {"a(x)?(b)", "ab axb b ab", CL_ERROR_NO_RESULT},
      {"x*", "axxb", CL_ERROR_NO_RESULT},
      {"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", CL_ERROR_NO_RESULT},
      {"(?<=(\xC3\xA9.))x", "\xC3\xA9" "ax \xC3\xA9" "b x", CL_ERROR_NO_RESULT},
      {"ab", "aabab ab", CL_ERROR_NO_RESULT},  // searched as bytes
      {"b\0c"s, "ab\0cb\0c"s, CL_ERROR_NO_RESULT},
      {"(?m)^.$", "a\nb\rc\r\nd", CL_ERROR_NO_RESULT},
      {"nothing", "here", CL_ERROR_NO_RESULT},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)", "abcdefghi", CL_ERROR_REGEX_TOO_COMPLEX},
      {"(a+)+$", "aa " + std::string(40, 'a') + "!", CL_ERROR_REGEX_TOO_COMPLEX},
      {"(abc", "abc", CL_ERROR_GENERIC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " on " + c.text);
    const CL_RegEx re(c.pattern);
    CL_Status walked = CL_OK, searched = CL_OK;
    EXPECT_EQ(WalkEntries(re, c.text, &walked), FindEntries(re, c.text, &searched));
    EXPECT_EQ(walked, c.status);
    EXPECT_EQ(searched, c.status);
  }

  // The end of a walk stays its end.
  const CL_RegEx re("[0-9]");
  CL_RegExWalk walk(re, "a1");
  ASSERT_EQ(walk.Next(), CL_OK);
  EXPECT_EQ(walk.Start(0), 1);
  EXPECT_EQ(walk.End(0), 2);
  EXPECT_EQ(walk.Next(), CL_ERROR_NO_RESULT);
  EXPECT_EQ(walk.Next(), CL_ERROR_NO_RESULT);
  // The walk keeps its pattern: a pattern object that changes does not
  // change the walk.
  CL_RegEx changing("b");
  CL_RegExWalk kept(changing, "abab");
  changing.SetPattern("a");
  ASSERT_EQ(kept.Next(), CL_OK);
  EXPECT_EQ(kept.Start(0), 1);
}


TEST_F(RegExTest, ManyThreadsSearchWithOnePattern) {
  const CL_RegEx re("([a-z]+)([0-9]+)");
  std::string text;
  for (int i = 0; i < 500; ++i) text += "word" + std::to_string(i) + " ";
  std::vector<int> counts(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread also compiles patterns of its own while the others search.
      for (int k = 0; k < 20; ++k) CL_RegEx mine("thread-" + std::to_string(t * 100 + k));
      CL_Status status = CL_OK;
      counts[t] = int(Walk(re, text, &status).size());
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : counts) EXPECT_EQ(count, 500);
}

}  // namespace
