#include "core/src/recovery/catalog_external_table_recovery.h"

#include <fmt/format.h>

#include "core/src/catalog/external_table_record.h"

namespace rerazuder::core {

namespace {

class CatalogExternalTableRecovery final : public ExternalTableRecovery {
public:
    Result<void> check_recovered_name(std::string_view name) const override {
        return check_external_table_name(name);
    }

    Result<std::optional<uint64_t>> created_epoch(const Catalog& catalog, std::string_view name) const override {
        for (const ExternalTableEntry& entry : catalog.external_tables) {
            if (external_table_name(entry) != name) continue;
            std::optional<uint64_t> epoch = external_table_created_epoch(entry);
            if (!epoch) return fail(Error::schema(fmt::format("external table {} has no creation epoch", name)));
            return epoch;
        }
        return std::optional<uint64_t>{};
    }
};

}  // namespace

std::shared_ptr<const ExternalTableRecovery> catalog_external_table_recovery() {
    static const auto recovery = std::make_shared<const CatalogExternalTableRecovery>();
    return recovery;
}

}  // namespace rerazuder::core
