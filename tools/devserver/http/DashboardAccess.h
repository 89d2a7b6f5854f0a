#pragma once
// Who may read the dashboard, /api/… and /metrics. On loopback, anyone on
// this machine, as before. Bound to any other address, a collector still
// takes beacons, configuration requests and country lookups from anyone
// (a game's endpoints must), but the readers' paths need the studio's
// token: `Authorization: Bearer <token>`, or the HttpOnly cookie that a
// browser gets by presenting it once as `?token=<token>`.
#include <optional>
#include <string>

#include <httplib.h>

namespace devserver {

// The name of the cookie that carries the token.
inline constexpr const char* kTokenCookie = "brimple_dashboard_token";

// 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackAddress(const std::string& bind);

// The paths that need the token off loopback.
bool NeedsDashboardToken(const std::string& path);

// Equal texts, in a time that depends only on `expected`'s length.
bool TokensEqual(const std::string& expected, const std::string& presented);

// The token the request presents, and where: "bearer", "cookie" or "query".
struct PresentedToken {
  std::string token;
  std::string from;
};
std::optional<PresentedToken> FindPresentedToken(const httplib::Request& req);

// The token from a file: its text without the line end; throws
// std::runtime_error (one line) when it is missing, empty or not a token.
std::string ReadTokenFile(const std::string& path);
// A token shorter than this is refused: guessed too easily.
constexpr std::size_t kMinTokenBytes = 16;
// Throws std::runtime_error "<where> is empty", is too short, or names the
// bad characters.
void CheckToken(const std::string& token, const std::string& where);

}  // namespace devserver
