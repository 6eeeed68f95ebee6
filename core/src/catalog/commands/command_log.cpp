#include "core/src/catalog/commands/command_log.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/command_validation.h"
#include "core/src/catalog/commands/command_json.h"

namespace rerazuder::core {

namespace {

// Records at or below the catalog's version: the logged record of that
// version must be this very one; older than the log is taken as applied.
Result<CatalogDelta> replayed(const Catalog& catalog, const CatalogCommandRecord& record) {
    auto logged = std::find_if(catalog.command_log.begin(), catalog.command_log.end(),
                               [&](const CatalogCommandRecord& r) { return r.catalog_version == record.catalog_version; });
    if (logged == catalog.command_log.end()) return delta::NoOp{};
    auto logged_text = encode_command_record(*logged);
    if (!logged_text) return fail(std::move(logged_text.error()));
    auto given_text = encode_command_record(record);
    if (!given_text) return fail(std::move(given_text.error()));
    if (*logged_text == *given_text) return delta::NoOp{};
    return fail(Error::conflict(
        fmt::format("a different catalog command is already recorded at version {}", record.catalog_version)));
}

}  // namespace

Result<CatalogDelta> apply_command_record(Catalog& catalog, const CatalogCommandRecord& record,
                                          const CatalogRecordChecks& checks) {
    if (record.version != kCommandRecordVersion) {
        return fail(Error::unsupported_storage_version("catalog command", record.version, kCommandRecordVersion));
    }
    const uint64_t current = catalog.catalog_version;
    if (record.catalog_version <= current) return replayed(catalog, record);
    if (record.catalog_version != current + 1) {
        return fail(Error::conflict(fmt::format("catalog command version gap: got {}, expected {}",
                                                record.catalog_version, current + 1)));
    }
    auto change = apply_catalog_command(catalog, record.command, checks);
    if (!change) return change;
    if (auto applied = apply_catalog_delta(*change, catalog, checks); !applied) return fail(std::move(applied.error()));
    catalog.catalog_version = record.catalog_version;
    catalog.command_log.push_back(record);
    if (catalog.command_log.size() > kCommandLogCapacity) {
        const auto surplus = static_cast<std::ptrdiff_t>(catalog.command_log.size() - kCommandLogCapacity);
        catalog.command_log.erase(catalog.command_log.begin(), catalog.command_log.begin() + surplus);
    }
    return change;
}

Result<std::string> encode_command_record(const CatalogCommandRecord& record) {
    std::string text;
    if (auto written = serialize_command_record(record, text); !written) {
        return fail(Error::other(fmt::format("catalog command serialize: {}", written.error().message())));
    }
    return text;
}

Result<CatalogDelta> record_catalog_command(Catalog& catalog, CatalogCommand command,
                                            const CatalogRecordChecks& checks) {
    auto version = next_catalog_version(catalog);
    if (!version) return fail(std::move(version.error()));
    return apply_command_record(catalog, CatalogCommandRecord{kCommandRecordVersion, *version, std::move(command)},
                                checks);
}

}  // namespace rerazuder::core
