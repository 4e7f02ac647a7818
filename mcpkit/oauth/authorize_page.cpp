/*
 * Builds the HTML pages of the OAuth authorize flow and the Content-Security-Policy that goes with
 * them. Every page starts with head, whose style tag carries the nonce. The authorize page adds a
 * form and a script with the same nonce, so authorizePageCSP must be given the page's nonce or the
 * browser blocks both. The script polls the server for the request's status while the person types
 * the code, and submits the form itself once the request is no longer pending.
 */
#include "mcpkit/oauth/authorize_page.h"

#include "mcpkit/core/encoding.h"

namespace zulmo {
namespace {

// The style block is inline and is allowed only through the nonce that head puts on it.
constexpr std::string_view kStyle = R"(
:root { color-scheme: light dark; font-family: system-ui, sans-serif; }
body { margin: 0; padding: 1.5rem; display: flex; justify-content: center; }
main { width: 100%; max-width: 26rem; }
h1 { font-size: 1.4rem; margin: 0 0 .75rem; }
p { line-height: 1.45; }
label { display: block; font-weight: 600; margin: 1.25rem 0 .4rem; }
input[type=text] { box-sizing: border-box; width: 100%; font-size: 1.5rem; padding: .5rem .6rem;
  letter-spacing: .15em; border: 1px solid #8888; border-radius: .5rem; }
.buttons { display: flex; gap: .75rem; margin-top: 1rem; flex-wrap: wrap; }
button { flex: 1 1 8rem; font-size: 1rem; padding: .65rem 1rem; border-radius: .5rem;
  border: 1px solid #8888; cursor: pointer; }
button.primary { background: #2563eb; color: #fff; border-color: #2563eb; }
.problem { color: #b91c1c; font-weight: 600; }
.hint { font-size: .9rem; opacity: .8; }
)";

// Asks whether Allow was clicked on this computer (or the request ended there); either way the
// form goes back to the server, which answers with the redirect.
constexpr std::string_view kScript = R"(
(function () {
  var form = document.getElementById('authorize');
  var request = form.elements['request'].value;
  function check() {
    fetch('/oauth/authorize/status?request=' + encodeURIComponent(request),
          { cache: 'no-store', credentials: 'omit' })
      .then(function (r) { return r.ok ? r.json() : { status: 'ended' }; })
      .then(function (answer) {
        if (answer.status === 'pending') { setTimeout(check, 1500); return; }
        form.elements['code'].required = false;
        form.submit();
      })
      .catch(function () { setTimeout(check, 3000); });
  }
  setTimeout(check, 1500);
})();
)";

// The title is escaped, but the nonce is written as given and must match the one in the CSP
// header.
std::string head(std::string_view title, std::string_view nonce) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta name=\"referrer\" content=\"no-referrer\"><title>";
  out += escapeAttribute(title);
  out += "</title><style nonce=\"";
  out += nonce;
  out += "\">";
  out += kStyle;
  out += "</style></head>";
  return out;
}

}  // namespace

std::string authorizePageHTML(const AuthorizePage& page, std::string_view nonce) {
  const std::string app = escapeAttribute(page.appName);
  const std::string host = escapeAttribute(page.redirectHost);
  // The raw app name goes in here because head escapes the title itself; escaping it first would
  // escape it twice.
  std::string out = head("Connect " + page.appName + " to this computer", nonce);
  out += "<body><main><h1>Connect ";
  out += app;
  out += " to this computer</h1><p><strong>";
  out += app;
  out +=
      "</strong> wants to use the tools on this computer. This computer shows a six-digit "
      "code for it now: type it here, or click Allow there. Then you return to <strong>";
  out += host;
  out += "</strong>.</p>";
  // problem is optional; when set, it is shown as an alert above the form, escaped like the other
  // text.
  if (page.problem) {
    out += "<p class=\"problem\" role=\"alert\">";
    out += escapeAttribute(*page.problem);
    out += "</p>";
  }
  out +=
      "<form id=\"authorize\" method=\"post\" action=\"/oauth/authorize\">"
      "<input type=\"hidden\" name=\"request\" value=\"";
  // The hidden request field holds the request id. The script reads it from here to ask for the
  // status, and the server gets it back with the post.
  out += escapeAttribute(page.requestId);
  // The code field is required for Connect, while Don't Allow carries formnovalidate so denying
  // works with the field empty. The script clears required before its own submit.
  out +=
      "\"><label for=\"code\">Code shown on this computer</label>"
      "<input type=\"text\" id=\"code\" name=\"code\" required autofocus "
      "autocomplete=\"one-time-code\" spellcheck=\"false\" autocapitalize=\"off\" "
      "aria-describedby=\"code-hint\">"
      "<p id=\"code-hint\" class=\"hint\">Away from the computer? Its access key works "
      "here too.</p>"
      "<div class=\"buttons\"><button type=\"submit\" class=\"primary\" name=\"decision\" "
      "value=\"allow\">Connect</button><button type=\"submit\" name=\"decision\" "
      "value=\"deny\" formnovalidate>Don't Allow</button></div></form>"
      "<p class=\"hint\" aria-live=\"polite\">Waiting for the code, or for Allow on this "
      "computer\xE2\x80\xA6</p></main><script nonce=\"";
  out += nonce;
  out += "\">";
  // The script treats a non-OK status answer as ended and submits. A failed fetch is retried after
  // three seconds instead of the usual 1.5.
  out += kScript;
  out += "</script></body></html>\n";
  return out;
}

std::string messagePageHTML(std::string_view title, std::string_view message,
                            std::string_view nonce) {
  std::string out = head(title, nonce);
  out += "<body><main><h1>";
  out += escapeAttribute(title);
  out += "</h1><p>";
  out += escapeAttribute(message);
  out += "</p></main></body></html>\n";
  return out;
}

// Only elements carrying the nonce may style or run, fetch may reach only this origin (the status
// poll), and the form may post here. When returnOrigin is given, it is also allowed, since the
// post is answered with a redirect there.
std::string authorizePageCSP(std::string_view nonce, std::string_view returnOrigin) {
  std::string out = "default-src 'none'; style-src 'nonce-";
  out += nonce;
  out += "'; script-src 'nonce-";
  out += nonce;
  out += "'; connect-src 'self'; img-src 'none'; form-action 'self'";
  if (!returnOrigin.empty()) {
    out += ' ';
    out += returnOrigin;
  }
  // frame-ancestors 'none' keeps the page from being embedded in a frame, and base-uri 'none'
  // keeps relative URLs such as the form action from being rebased.
  out += "; frame-ancestors 'none'; base-uri 'none'";
  return out;
}

}  // namespace zulmo
