#pragma once

// What table recovery needs of external tables, whose own component is built
// later: the check that a recovered name may name a state directory under
// `_vtab`, and the creation epoch of a catalog's external table. Until that
// component exists, the production answer is "not available", so a log that
// carries external-table state fails the open instead of being skipped.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/src/catalog/catalog.h"
#include "core/src/error.h"

namespace rerazuder::core {

class ExternalTableRecovery {
public:
    virtual ~ExternalTableRecovery() = default;
    virtual Result<void> check_recovered_name(std::string_view name) const = 0;
    // The `created_epoch` of the catalog's first external table named
    // `name`; none when the catalog has no such table.
    virtual Result<std::optional<uint64_t>> created_epoch(const Catalog& catalog, std::string_view name) const = 0;
};

std::shared_ptr<const ExternalTableRecovery> unavailable_external_table_recovery();

}  // namespace rerazuder::core
