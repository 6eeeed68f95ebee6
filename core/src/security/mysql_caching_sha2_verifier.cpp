#include "core/src/security/mysql_caching_sha2_verifier.h"

#include "core/src/json_read_context.h"
#include "core/src/debug_text.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

namespace {

constexpr auto kVerifierForm = json::record_form<MysqlCachingSha2Verifier>(
    {"struct MysqlCachingSha2Verifier"}, &schema_json::read_fields,
    json::field("stage2", &MysqlCachingSha2Verifier::stage2).shown_as(&dt::redacted<std::array<uint8_t, 32>>));

}  // namespace

const RecordForms<MysqlCachingSha2Verifier>& record_forms(const MysqlCachingSha2Verifier*) {
    return dt::described_forms<kVerifierForm>();
}
json::ReadResult<MysqlCachingSha2Verifier> read_mysql_caching_sha2_verifier(json::Node node) {
    return kVerifierForm.read(node);
}

}  // namespace rerazuder::core
