#include "core/src/ddl/security_catalog_replacement.h"

#include <string>
#include <utility>
#include <vector>

#include "core/src/catalog/commands/command_log.h"
#include "core/src/catalog/commands/security_commands.h"
#include "core/src/catalog/log_texts.h"
#include "core/src/ddl/catalog_publication.h"
#include "core/src/permission.h"
#include "core/src/security/security_validation.h"

namespace rerazuder::core {

namespace {

// The log text recovery reads the replacement back from; nothing is logged
// that it would refuse.
Result<std::string> security_log_text(const SecurityCatalog& security) {
    std::string text = security_catalog_to_json_text(security);
    if (auto read_back = security_catalog_from_json_text(text); !read_back) return fail(std::move(read_back.error()));
    return text;
}

}  // namespace

Result<std::uint64_t> set_security_policy(const Database& database, SecurityCatalog security,
                                          const std::optional<Principal>& principal, const DurableWriteHook& hook,
                                          const std::optional<ExpectedSecurityVersion>& expected) {
    auto frame = begin_ddl(database, Permission::admin(), DdlScope::Catalog, principal);
    if (!frame) return fail(std::move(frame.error()));
    // Judged before the sequencer: commits are held back only from the
    // reservation on.
    Catalog working = frame->core().catalog().snapshot();
    // The frame serialises catalog changes, so a version that still matches
    // here cannot move before this change publishes.
    if (expected && working.security_version != expected->version) {
        return fail(Error::conflict("security policy changed during " + expected->change));
    }
    if (auto valid = validate_security_catalog(CatalogSecurityReader(working), security); !valid) {
        return fail(std::move(valid.error()));
    }
    if (working.security == security) return std::uint64_t{0};
    auto text = security_log_text(security);
    if (!text) return fail(std::move(text.error()));

    const std::uint64_t epoch = frame->reserve_epoch();
    if (auto recorded = record_catalog_command(working, catalog_cmd::SetSecurityCatalog{std::move(security)});
        !recorded) {
        return fail(std::move(recorded.error()));
    }
    working.db_epoch = epoch;
    std::vector<Op> records;
    records.push_back(
        Op{Op::Ddl{DdlOp{DdlOp::SetSecurityCatalog{std::vector<std::uint8_t>(text->begin(), text->end())}}}});
    return publish_catalog(*frame, std::move(working), hook, std::move(records));
}

}  // namespace rerazuder::core
