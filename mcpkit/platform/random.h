#pragma once
// Cryptographically secure random bytes from the kernel (getrandom), safe on any thread.

#include <cstddef>
#include <span>
#include <string>

namespace zulmo {

// Fills `bytes`; throws std::system_error when the kernel gives none.
void secureRandomBytes(std::span<std::byte> bytes);
// A random (version 4) UUID in lower-case hex with dashes.
std::string randomUUID();

}  // namespace zulmo
