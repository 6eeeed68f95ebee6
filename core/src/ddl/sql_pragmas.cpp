#include "core/src/ddl/sql_pragmas.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/ddl/catalog_publication.h"
#include "core/src/permission.h"

namespace rerazuder::core {

Result<std::uint64_t> set_sql_pragma(const Database& database, std::string_view name, std::int64_t value,
                                     const DurableWriteHook& hook) {
    auto frame = begin_ddl(database, Permission::ddl(), DdlScope::Catalog);
    if (!frame) return fail(std::move(frame.error()));
    Catalog working = frame->core().catalog().snapshot();
    std::optional<std::int64_t>* field = persistent_pragma_field(working, name);
    if (field == nullptr) {
        return fail(Error::invalid_argument(fmt::format("unsupported persistent SQL pragma {}", name)));
    }
    if (*field == value) return std::uint64_t{0};
    *field = value;

    working.db_epoch = frame->reserve_epoch();
    std::vector<Op> records;
    records.push_back(Op{Op::Ddl{DdlOp{DdlOp::SetSqlPragma{std::string(name), value}}}});
    return publish_catalog(*frame, std::move(working), hook, std::move(records));
}

}  // namespace rerazuder::core
