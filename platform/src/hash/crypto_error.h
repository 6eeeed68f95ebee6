#pragma once

#include <string>

namespace rerazuder::platform {

// A failure of a cryptographic primitive; `message` is the library's text.
struct CryptoError {
    std::string message;
};

}  // namespace rerazuder::platform
