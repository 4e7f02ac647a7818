#pragma once
// The authorize page, pure: one self-contained HTML document (inline style and script allowed by
// a per-response nonce, nothing loaded from elsewhere, no cookies) that names the app and where
// it returns to, and takes the six-digit code or the access key. While it is open its script asks
// /oauth/authorize/status now and then, so an Allow clicked on this computer finishes it without
// a reload. Readable at a phone's width; the code field has its label.

#include <optional>
#include <string>
#include <string_view>

namespace zulmo {

struct AuthorizePage {
  std::string appName;
  std::string redirectHost;
  std::string requestId;               // the hidden field tying the form to this request
  std::optional<std::string> problem;  // said above the field (a wrong code)
};

std::string authorizePageHTML(const AuthorizePage& page, std::string_view nonce);
// A page that only says something went wrong (an unknown app, a request that ended); no script.
std::string messagePageHTML(std::string_view title, std::string_view message,
                            std::string_view nonce);
// The page's Content-Security-Policy: only its own nonce'd style and script, fetches to itself,
// the form posted to itself and redirected to `returnOrigin` (empty: none), never framed.
std::string authorizePageCSP(std::string_view nonce, std::string_view returnOrigin);

// The texts, shared with the tests.
inline constexpr std::string_view kWrongCodeProblem = "That code is not right. Try again.";
inline constexpr std::string_view kRequestEndedTitle = "This request has ended";
inline constexpr std::string_view kRequestEndedMessage = "Go back to the app and connect again.";

}  // namespace zulmo
