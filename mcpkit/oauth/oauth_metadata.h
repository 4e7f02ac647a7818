#pragma once
// The discovery documents, pure: what a client reads before it registers and asks for approval.

#include <string_view>

#include <nlohmann/json.hpp>

namespace zulmo {

// RFC 9728 protected resource metadata of the endpoint `resource` ("{origin}/mcp"), whose
// authorization server is `issuer` (its origin).
nlohmann::json protectedResourceMetadata(std::string_view resource, std::string_view issuer);
// RFC 8414 authorization server metadata of `issuer`, with every endpoint under /oauth/; also the
// answer at the OpenID discovery path.
nlohmann::json authorizationServerMetadata(std::string_view issuer);

}  // namespace zulmo
