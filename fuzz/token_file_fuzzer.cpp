// The access key file as TokenStore::current() reads it, and the key check a request then passes.
//
// Invariants: a key is non-empty UTF-8 with no white space or line break at either end; a bearer
// header carrying exactly that key passes the constant-time comparison, one byte more does not.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "mcpkit/core/encoding.h"
#include "mcpkit/server/request_validation.h"
#include "mcpkit/stores/token_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zulmo;
  const auto path = fuzz::scratchDirectory() / "token";
  fuzz::writeScratchFile(path, fuzz::asText(data, size));

  const auto key = TokenStore(path).current();
  if (!key) return 0;
  ZULMO_FUZZ_CHECK(!key->empty());
  ZULMO_FUZZ_CHECK(isValidUTF8(*key));
  ZULMO_FUZZ_CHECK(trim(*key, kWhitespaceAndNewlines).size() == key->size());
  ZULMO_FUZZ_CHECK(constantTimeEquals(*key, *key));
  ZULMO_FUZZ_CHECK(!constantTimeEquals(*key, *key + "x"));
  return 0;
}
