#include "kit/src/db/migration_services.h"

namespace rerazuder::kit {

namespace {

KitError unavailable(std::string_view text) { return KitError::with_message(KitErrorKind::Unsupported, std::string(text)); }

class UnavailableMigrationServices final : public MigrationServices {
public:
    KitResult<void> run_sql(KitDatabase&, const std::string&, bool) const override {
        return kit_fail(unavailable(kSqlUnavailableText));
    }
    KitResult<void> add_column(KitDatabase&, const std::string&, const std::string&, core::TypeId,
                               core::ColumnFlags) const override {
        return kit_fail(unavailable(kAddColumnUnavailableText));
    }
    KitResult<void> put_trigger(KitDatabase&, const platform::json::JsonValue&, bool) const override {
        return kit_fail(unavailable(kTriggersUnavailableText));
    }
    KitResult<void> put_procedure(KitDatabase&, const platform::json::JsonValue&, bool) const override {
        return kit_fail(unavailable(kProceduresUnavailableText));
    }
    KitResult<KitResult<void>> drop_trigger(KitDatabase&, const std::string&) const override {
        return kit_fail(unavailable(kTriggersUnavailableText));
    }
    KitResult<KitResult<void>> drop_procedure(KitDatabase&, const std::string&) const override {
        return kit_fail(unavailable(kProceduresUnavailableText));
    }
};

}  // namespace

const MigrationServices& unavailable_migration_services() {
    static const UnavailableMigrationServices services;
    return services;
}

}  // namespace rerazuder::kit
