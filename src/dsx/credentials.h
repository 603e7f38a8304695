// Private to the server client: how a user's password travels to the
// server when it authenticates.
#pragma once

#include <string>

namespace DSX {

// True when `password` has the form of an access token: three parts
// separated by dots, each base64url (padding optional), the first two
// decoding to JSON objects. Neither the signature nor any claim is checked.
bool IsAccessToken(const std::string& password);

// The "PASSWORD" of an authentication: as typed for a domain account
// (a user name with a backslash) and for an access token, otherwise the
// hashed form (DSX::GetPassword).
std::string CredentialPassword(const std::string& userName, const std::string& password);

}  // namespace DSX
