// How an authentication's password travels: the access-token form check
// and the choice between as-typed and hashed.
#include "../../../src/dsx/credentials.h"

#include <gtest/gtest.h>

#include <string>

#include "dsx/support.h"

namespace {

std::string Base64Url(const std::string& bytes) {
  static const char* DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : bytes) {
    bits = (bits << 8) | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      text += DIGITS[(bits >> count) & 63];
    }
  }
  if (count > 0) text += DIGITS[(bits << (6 - count)) & 63];
  return text;
}

std::string Token(const std::string& header, const std::string& claims,
                  const std::string& signature = "sig") {
  return Base64Url(header) + "." + Base64Url(claims) + "." + Base64Url(signature);
}

TEST(DsxCredentialsTest, AccessTokensAreThreeBase64UrlPartsWithTwoJsonObjects) {
  const std::string header = R"({"alg":"HS256","typ":"JWT"})";
  const std::string claims = R"({"sub":"admin","n":[1,2,{"x":null}]})";
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 200; ++i) deep += "}";
  struct Case {
    const char* name;
    std::string text;
    bool token;
  };
  const Case cases[] = {
      {"a token", Token(header, claims), true},
      {"padding is allowed", Token(header, claims) + "==", true},
      {"an empty signature", Token(header, claims, ""), true},
      {"white space around the objects", Token(" {\"a\":1}\n", "\t{}"), true},
      {"a number no double holds", Token(header, R"({"exp":1e999})"), true},
      {"a password", "correct horse battery staple", false},
      {"the empty text", "", false},
      {"dots only", "..", false},
      {"two parts", Base64Url(header) + "." + Base64Url(claims), false},
      {"four parts", Token(header, claims) + ".x", false},
      {"a character outside base64url", Token(header, claims) + "+", false},
      {"a length no encoding has", Base64Url(header) + "A." + Base64Url(claims) + ".c2ln",
       false},
      {"a header that is an array", Token("[1,2]", claims), false},
      {"claims that are a text", Token(header, "\"admin\""), false},
      {"claims that are not JSON", Token(header, "{sub:admin}"), false},
      {"bytes after the object", Token(header, claims + "x"), false},
      {"an object left open", Token(header, "{\"a\":1"), false},
      {"nesting past the parser's limit", Token(header, deep), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DSX::IsAccessToken(c.text), c.token) << c.text;
  }
}

TEST(DsxCredentialsTest, PasswordsTravelAsTypedOnlyForDomainAccountsAndTokens) {
  const std::string token = Token("{}", "{}");
  struct Case {
    const char* user;
    std::string password;
    std::string sent;
  };
  const Case cases[] = {
      {"CORP\\mario", "Segreta1", "Segreta1"},
      {"CORP\\mario", token, token},
      {"mario", token, token},
      {"mario", "Segreta1", DSX::GetPassword("Segreta1")},
      {"mario", "", DSX::GetPassword("")},
      {"", "a.b.c", DSX::GetPassword("a.b.c")},  // dots, but no JSON objects
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(DSX::CredentialPassword(c.user, c.password), c.sent);
  }
}

}  // namespace
