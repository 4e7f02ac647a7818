/*
 * Builds the two discovery JSON documents from the server's origin; they hold no state, so each
 * call returns a new document.
 */
#include "mcpkit/oauth/oauth_metadata.h"

#include <string>

namespace zulmo {

nlohmann::json protectedResourceMetadata(std::string_view resource, std::string_view issuer) {
  return {{"resource", resource},
          {"authorization_servers", {issuer}},
          {"bearer_methods_supported", {"header"}},
          {"resource_name", "Zulmo"}};
}

nlohmann::json authorizationServerMetadata(std::string_view issuer) {
  const std::string base(issuer);
  return {{"issuer", base},
          {"authorization_endpoint", base + "/oauth/authorize"},
          {"token_endpoint", base + "/oauth/token"},
          {"registration_endpoint", base + "/oauth/register"},
          {"revocation_endpoint", base + "/oauth/revoke"},
          {"response_types_supported", {"code"}},
          {"response_modes_supported", {"query"}},
          {"grant_types_supported", {"authorization_code", "refresh_token"}},
          {"code_challenge_methods_supported", {"S256"}},
          {"token_endpoint_auth_methods_supported",
           {"none", "client_secret_post", "client_secret_basic"}},
          {"revocation_endpoint_auth_methods_supported",
           {"none", "client_secret_post", "client_secret_basic"}},
          {"authorization_response_iss_parameter_supported", true},
          {"client_id_metadata_document_supported", true}};
}

}  // namespace zulmo
