/*
 * Decides whether a bind address is loopback, which request paths need a token, and whether a
 * presented token matches the expected one. A token is looked for in the Authorization header,
 * then the query, then the cookies; the first place found wins, and comparing is left to the
 * caller. A token read from a file passes CheckToken before it is returned.
 */
#include "tools/devserver/http/DashboardAccess.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace devserver {

bool IsLoopbackAddress(const std::string& bind) {
  if (bind == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, bind.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, bind.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool NeedsDashboardToken(const std::string& path) {
  return path == "/metrics" || path.rfind("/dashboard", 0) == 0 || path.rfind("/api/", 0) == 0 || path == "/api";
}

bool TokensEqual(const std::string& expected, const std::string& presented) {
  // Every byte of `expected` is compared, whatever was presented, so the
  // time taken says nothing about how much of it matched.
  unsigned difference = expected.size() == presented.size() ? 0u : 1u;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // A shorter text is read again from its start (with 5 bytes presented, i = 7 reads byte 2).
    // That cannot make a match, since the sizes already set `difference`; an empty one has no
    // modulus to take.
    const char p = presented.empty() ? '\0' : presented[i % presented.size()];
    difference |= static_cast<unsigned char>(expected[i] ^ p);
  }
  // Two empty texts leave `difference` at 0, so an empty expected token is ruled out here.
  return difference == 0 && !expected.empty();
}

std::optional<PresentedToken> FindPresentedToken(const httplib::Request& req) {
  // The scheme's name is case-insensitive (RFC 7235 §2.1).
  const std::string authorization = req.get_header_value("Authorization");
  static const std::string kScheme = "bearer ";
  if (authorization.size() >= kScheme.size() &&
      std::equal(kScheme.begin(), kScheme.end(), authorization.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    return PresentedToken{authorization.substr(kScheme.size()), "bearer"};
  }
  if (req.has_param("token")) return PresentedToken{req.get_param_value("token"), "query"};
  const std::string cookies = req.get_header_value("Cookie");
  const std::string name = std::string(kTokenCookie) + "=";
  for (std::size_t pos = 0; pos < cookies.size();) {
    const std::size_t end = std::min(cookies.find(';', pos), cookies.size());
    std::size_t start = cookies.find_first_not_of(' ', pos);
    // `start` is npos when only spaces remain, and `start < end` then keeps compare() from
    // throwing.
    if (start < end && cookies.compare(start, name.size(), name) == 0) {
      start += name.size();
      return PresentedToken{cookies.substr(start, end - start), "cookie"};
    }
    pos = end + 1;
  }
  return std::nullopt;
}

std::string ReadTokenFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the dashboard token file " + path);
  // One byte over the limit: reading 4097 shows the file is too large without reading all of it.
  std::string text(4097, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > 4096) throw std::runtime_error("the dashboard token file " + path + " is larger than 4 kB");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  CheckToken(text, "the dashboard token file " + path);
  return text;
}

void CheckToken(const std::string& token, const std::string& where) {
  if (token.empty()) throw std::runtime_error(where + " is empty");
  if (token.size() < kMinTokenBytes) {
    throw std::runtime_error(where + " is too short to keep anyone out: use a token of at least " +
                             std::to_string(kMinTokenBytes) + " characters (e.g. openssl rand -hex 16)");
  }
  for (const char c : token) {
    // Sent in a header and a cookie: visible ASCII only.
    if (c <= ' ' || c > '~' || c == ';' || c == ',' || c == '"' || c == '\\') {
      throw std::runtime_error(where + " has characters a header or a cookie cannot carry"
                               " (use letters, digits and punctuation)");
    }
  }
}

}  // namespace devserver
