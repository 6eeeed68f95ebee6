#pragma once

// The MySQL caching_sha2 verifier: SHA-256 of SHA-256 of the password,
// unsalted. The engine no longer derives it, because an unsalted fast digest
// falls to a dictionary at once; verifiers already stored are still read and
// kept.

#include <array>
#include <cstdint>
#include <string>

#include "core/src/record_forms.h"
#include "platform/include/json.h"

namespace rerazuder::core {

struct MysqlCachingSha2Verifier {
    std::array<uint8_t, 32> stage2{};

    friend bool operator==(const MysqlCachingSha2Verifier&, const MysqlCachingSha2Verifier&) = default;
};

// Shown "MysqlCachingSha2Verifier { stage2: <redacted> }"; written
// {"stage2":[32 integers]}.
const RecordForms<MysqlCachingSha2Verifier>& record_forms(const MysqlCachingSha2Verifier*);

// `stage2` required: an array of exactly 32 integers 0..255.
platform::json::ReadResult<MysqlCachingSha2Verifier> read_mysql_caching_sha2_verifier(
    platform::json::Node node);

}  // namespace rerazuder::core
