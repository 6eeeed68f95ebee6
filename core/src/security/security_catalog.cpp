#include "core/src/security/security_catalog.h"

#include "core/src/json_read_context.h"
#include "core/src/debug_text.h"
#include "core/src/schema/schema_json_text.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;
namespace dt = debug_text;

namespace {

constexpr auto kSecurityCatalogForm = json::record_form<SecurityCatalog>(
    {"struct SecurityCatalog"}, &schema_json::read_fields,
    json::field("rls_tables", &SecurityCatalog::rls_tables).or_default(),
    json::field("policies", &SecurityCatalog::policies, json::list_of(&read_row_policy)).or_default(),
    json::field("masks", &SecurityCatalog::masks, json::list_of(&read_column_mask)).or_default());

}  // namespace

const RecordForms<SecurityCatalog>& record_forms(const SecurityCatalog*) {
    return dt::described_forms<kSecurityCatalogForm>();
}

Result<json::JsonValue> SecurityCatalog::to_json_value() const {
    for (const RowPolicy& policy : policies) {
        RZ_TRY_VOID(policy.tree_form_fits());
    }
    return kSecurityCatalogForm.tree(*this);
}

json::ReadResult<SecurityCatalog> read_security_catalog(json::Node node) { return kSecurityCatalogForm.read(node); }

json::ReadResult<SecurityCatalog> read_security_catalog_text(std::string_view text) {
    return read_record_text(text, &read_security_catalog);
}

}  // namespace rerazuder::core
