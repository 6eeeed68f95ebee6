#include "core/src/recovery/catalog_recovery.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/src/catalog/log_texts.h"
#include "core/src/catalog/catalog.h"
#include "core/src/catalog/table_dependents.h"
#include "core/src/catalog/table_rename.h"
#include "core/src/recovery/recovered_schema_validation.h"
#include "core/src/schema/schema_validation.h"
#include "core/src/security/permission_column_rename.h"
#include "core/src/security/security_validation.h"

namespace rerazuder::core {

namespace {

constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();

std::string_view text_of(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Every role's column permissions on `table`, each given the columns
// `edit` leaves; one left with no column is removed.
template <class Edit>
void edit_column_permissions(Catalog& catalog, std::string_view table, Edit edit) {
    for (RoleEntry& role : catalog.roles) {
        std::vector<Permission> kept;
        kept.reserve(role.permissions.size());
        for (Permission& permission : role.permissions) {
            if (!permission.is_column_kind() || permission.table() != table) {
                kept.push_back(std::move(permission));
                continue;
            }
            std::vector<std::string> columns = edit(permission.columns());
            if (!columns.empty()) kept.push_back(with_columns(permission, std::move(columns)));
        }
        role.permissions = std::move(kept);
    }
}

Result<void> raise_schema_id(Schema& schema) {
    if (schema.schema_id == kLargest) return fail(schema_id_exhausted());
    ++schema.schema_id;
    return {};
}

// What one call carries from record to record.
struct ReplayState {
    Catalog working{};
    // Transaction id -> commit epoch.
    std::map<uint64_t, uint64_t> committed{};
    std::set<uint64_t> snapshot_txns{};
    uint64_t newest_epoch = 0;
    uint64_t snapshot_epoch = 0;
    // Commits at or below this epoch are already in the loaded catalog.
    uint64_t loaded_epoch = 0;
    std::set<uint64_t> replay_created{};
    RecoveredTtlPolicies ttl_policies{};
    bool changed = false;
};

void prepare(ReplayState& state, std::span<const WalRecord> records) {
    for (const WalRecord& record : records) {
        if (const auto* commit = record.op.get_if<Op::TxnCommit>()) state.committed[record.txn_id] = commit->epoch;
    }
    for (const WalRecord& record : records) {
        const auto* ddl = record.op.get_if<Op::Ddl>();
        if (ddl != nullptr && std::holds_alternative<DdlOp::CatalogSnapshot>(ddl->op.value) &&
            state.committed.contains(record.txn_id)) {
            state.snapshot_txns.insert(record.txn_id);
        }
    }
    state.loaded_epoch = state.working.db_epoch;
    state.snapshot_epoch = state.working.db_epoch;
    state.newest_epoch = state.working.db_epoch;
    if (!state.committed.empty()) {
        state.newest_epoch = 0;
        for (const auto& [txn, epoch] : state.committed) state.newest_epoch = std::max(state.newest_epoch, epoch);
    }
}

// Applies one committed DDL record to the working catalog.
class RecordReplay {
public:
    RecordReplay(ReplayState& state, const CatalogRecordChecks& checks, uint64_t txn_id, uint64_t epoch)
        : state_(state), catalog_(state.working), checks_(checks), txn_id_(txn_id), epoch_(epoch) {}

    Result<void> operator()(const DdlOp::CreateTable& op) {
        return create(op.table_id, op.name, op.schema_json, LiveTable{});
    }

    Result<void> operator()(const DdlOp::CreateBuildingTable& op) {
        return create(op.table_id, op.build_name, op.schema_json,
                      BuildingTable{op.intended_name, op.query_id, op.created_at_unix_nanos, std::nullopt});
    }

    Result<void> operator()(const DdlOp::CreateRebuildingTable& op) {
        return create(op.table_id, op.build_name, op.schema_json,
                      BuildingTable{op.intended_name, op.query_id, op.created_at_unix_nanos, op.replaces_table_id});
    }

    Result<void> operator()(const DdlOp::DropTable& op) {
        CatalogEntry* entry = table_entry_with_id(catalog_, op.table_id);
        if (entry == nullptr || entry->is_dropped()) return {};
        entry->state = DroppedTable{epoch_};
        state_.changed = true;
        const std::string name = entry->name;
        remove_table_dependents(catalog_, name);
        return security_bump();
    }

    Result<void> operator()(const DdlOp::AlterTable& op) {
        auto column = column_from_json_text(text_of(op.column_json));
        if (!column) return fail(std::move(column.error()));
        CatalogEntry* entry = table_entry_with_id(catalog_, op.table_id);
        if (entry == nullptr) return {};
        Schema& schema = entry->schema;
        auto stored = std::find_if(schema.columns.begin(), schema.columns.end(),
                                   [&](const ColumnDef& c) { return c.id == column->id; });
        std::optional<std::string> renamed_from;
        if (stored != schema.columns.end() && stored->name != column->name) renamed_from = stored->name;
        if (stored == schema.columns.end() || !(*stored == *column)) {
            if (stored != schema.columns.end()) {
                *stored = *column;
            } else {
                schema.columns.push_back(*column);
            }
            if (auto raised = raise_schema_id(schema); !raised) return raised;
            if (auto valid = validate_recovered_schema(schema); !valid) return valid;
            state_.changed = true;
        }
        if (!renamed_from) return {};
        edit_column_permissions(catalog_, entry->name, [&](std::vector<std::string> columns) {
            std::replace(columns.begin(), columns.end(), *renamed_from, column->name);
            return columns;
        });
        return security_bump();
    }

    Result<void> operator()(const DdlOp::RenameTable& op) {
        CatalogEntry* entry = table_entry_with_id(catalog_, op.table_id);
        if (entry == nullptr || entry->name == op.new_name) return {};
        const std::string old_name = entry->name;
        entry->name = op.new_name;
        state_.changed = true;
        auto carried = rename_table_references(catalog_, old_name, op.new_name, epoch_, checks_);
        if (!carried) return carried;
        return security_bump();
    }

    Result<void> operator()(const DdlOp::SetTtl& op) {
        auto policy = ttl_policy_from_json_text(text_of(op.policy_json));
        if (!policy) return fail(std::move(policy.error()));
        const CatalogEntry* entry = table_entry_with_id(catalog_, op.table_id);
        if (entry == nullptr) {
            return fail(Error::schema(fmt::format("recovered TTL references unknown table id {}", op.table_id)));
        }
        if (*policy) {
            const ColumnDef* column = entry->schema.find_column((*policy)->column_id);
            if (column == nullptr || column->ty.kind() != TypeKind::TimestampNanos || (*policy)->duration_nanos < 1) {
                return fail(Error::schema(fmt::format("invalid recovered TTL policy for table id {}", op.table_id)));
            }
        }
        state_.ttl_policies[op.table_id] = RecoveredTtl{*policy, epoch_};
        return {};
    }

    Result<void> operator()(const DdlOp::SetMaterializedView& op) {
        auto view = materialized_view_from_json_text(text_of(op.definition_json));
        if (!view) return fail(std::move(view.error()));
        if (view->name != op.name) {
            return fail(Error::schema(fmt::format("materialized view WAL name mismatch: {}", op.name)));
        }
        if (find_live_table(catalog_.tables, op.name) == nullptr) return {};
        if (set_materialized_view(catalog_, std::move(*view))) state_.changed = true;
        return {};
    }

    Result<void> operator()(const DdlOp::SetSecurityCatalog& op) {
        auto security = security_catalog_from_json_text(text_of(op.security_json));
        if (!security) return fail(std::move(security.error()));
        if (auto valid = validate_security_catalog(CatalogSecurityReader(catalog_), *security); !valid) return valid;
        if (catalog_.security == *security) return {};
        catalog_.security = std::move(*security);
        state_.changed = true;
        return security_bump();
    }

    Result<void> operator()(const DdlOp::PublishBuildingTable& op) {
        CatalogEntry* entry = table_entry_with_id(catalog_, op.table_id);
        if (entry == nullptr || (entry->name == op.name && entry->is_live())) return {};
        entry->name = op.name;
        entry->state = LiveTable{};
        state_.changed = true;
        return {};
    }

    Result<void> operator()(const DdlOp::ReplaceBuildingTable& op) {
        auto replaced = apply_table_replacement(catalog_, op.table_id, op.replaced_table_id, op.new_name, epoch_);
        if (!replaced) return fail(std::move(replaced.error()));
        if (*replaced) state_.changed = true;
        return {};
    }

    Result<void> operator()(const DdlOp::SetSqlPragma& op) {
        std::optional<int64_t>* field = persistent_pragma_field(catalog_, op.key);
        if (field == nullptr) {
            return fail(Error::invalid_argument(fmt::format("unsupported recovered SQL pragma {}", op.key)));
        }
        if (*field == op.value) return {};
        *field = op.value;
        catalog_.db_epoch = std::max(catalog_.db_epoch, epoch_);
        state_.changed = true;
        return {};
    }

    Result<void> operator()(const DdlOp::CatalogSnapshot& op) {
        if (epoch_ <= state_.snapshot_epoch) return {};
        auto parsed = parse_catalog_json(op.catalog_json);
        if (!parsed) return fail(std::move(parsed.error()));
        if (parsed->db_epoch != epoch_) {
            return fail(Error::schema(fmt::format("catalog snapshot epoch {} does not match WAL commit epoch {}",
                                                  parsed->db_epoch, epoch_)));
        }
        if (auto valid = validate_catalog(*parsed, checks_); !valid) return valid;
        auto monotonic = check_snapshot_monotonic(CatalogSecurityReader(catalog_), CatalogSecurityReader(*parsed));
        if (!monotonic) return monotonic;
        catalog_ = std::move(*parsed);
        state_.snapshot_epoch = epoch_;
        state_.changed = true;
        return {};
    }

    // They change no catalog part.
    Result<void> operator()(const DdlOp::ResetExternalTableState&) { return {}; }
    Result<void> operator()(const DdlOp::CommitLogCommand&) { return {}; }

private:
    Result<void> create(uint64_t table_id, const std::string& name, const std::vector<uint8_t>& schema_json,
                        TableState table_state) {
        if (table_entry_with_id(catalog_, table_id) != nullptr) return {};
        auto schema = schema_from_json_text(text_of(schema_json));
        if (!schema) return fail(std::move(schema.error()));
        if (auto valid = validate_recovered_schema(*schema); !valid) return valid;
        state_.replay_created.insert(table_id);
        catalog_.tables.push_back(CatalogEntry{table_id, name, std::move(*schema), std::move(table_state), epoch_});
        state_.changed = true;
        if (table_id == kLargest) return fail(table_id_namespace_exhausted());
        catalog_.next_table_id = std::max(catalog_.next_table_id, table_id + 1);
        return {};
    }

    // A transaction that logged its whole catalog carries its own security
    // version in that snapshot.
    Result<void> security_bump() {
        if (state_.snapshot_txns.contains(txn_id_)) return {};
        return raise_security_version(catalog_);
    }

    ReplayState& state_;
    Catalog& catalog_;
    const CatalogRecordChecks& checks_;
    uint64_t txn_id_;
    uint64_t epoch_;
};

Result<void> replay(ReplayState& state, std::span<const WalRecord> records, const CatalogRecordChecks& checks) {
    for (const WalRecord& record : records) {
        const auto* ddl = record.op.get_if<Op::Ddl>();
        if (ddl == nullptr) continue;
        auto committed = state.committed.find(record.txn_id);
        if (committed == state.committed.end()) continue;
        const uint64_t epoch = committed->second;
        if (epoch <= state.loaded_epoch) continue;
        if (auto applied = std::visit(RecordReplay(state, checks, record.txn_id, epoch), ddl->op.value); !applied) {
            return applied;
        }
    }
    return {};
}

Result<void> finish(ReplayState& state, const CatalogRecordChecks& checks) {
    Catalog& catalog = state.working;
    if (catalog.db_epoch < state.newest_epoch) {
        catalog.db_epoch = state.newest_epoch;
        state.changed = true;
    }
    if (!catalog.tables.empty()) {
        uint64_t largest = 0;
        for (const CatalogEntry& entry : catalog.tables) largest = std::max(largest, entry.table_id);
        if (largest == kLargest) return fail(table_id_namespace_exhausted());
        if (catalog.next_table_id <= largest) {
            catalog.next_table_id = largest + 1;
            state.changed = true;
        }
    }
    if (!catalog.users.empty()) {
        uint64_t largest = 0;
        for (const UserEntry& user : catalog.users) largest = std::max(largest, user.id);
        if (auto available = check_user_id_available(largest); !available) return available;
        if (catalog.next_user_id <= largest) {
            catalog.next_user_id = largest + 1;
            state.changed = true;
        }
    }
    return validate_catalog(catalog, checks);
}

// The recovery of `state.working`, which holds the recovered catalog when
// this succeeds.
Result<void> recover_working(ReplayState& state, const CatalogRecoveryInput& input) {
    prepare(state, input.records);
    if (auto replayed = replay(state, input.records, input.checks); !replayed) return replayed;
    if (auto finished = finish(state, input.checks); !finished) return finished;

    std::optional<KeyView> key;
    if (input.metadata_key != nullptr) key = KeyView(*input.metadata_key);
    const TableStorageScope scope{input.root, key, input.open_table_dirs, input.found_manifests, input.found_dirs};
    auto repair_list = check_table_storage(scope, state.working, state.replay_created, state.ttl_policies);
    if (!repair_list) return fail(std::move(repair_list.error()));

    const bool writes_due = !repair_list->empty() || state.changed || !state.ttl_policies.empty();
    if (input.mode == CatalogRecoveryMode::Repair && writes_due) {
        if (auto repaired = repair_table_storage(scope, state.working, *repair_list); !repaired) return repaired;
        auto ttl = write_recovered_ttl_policies(scope, state.working, state.ttl_policies);
        if (!ttl) return ttl;
        if (state.changed) {
            if (auto saved = save_catalog_in_root(input.root, state.working, input.metadata_key); !saved) return saved;
        }
    }
    if (input.writes_due != nullptr) *input.writes_due = writes_due;
    return {};
}

}  // namespace

Result<void> recover_catalog(Catalog& catalog, const CatalogRecoveryInput& input) {
    ReplayState state{.working = clone_catalog(catalog)};
    if (auto recovered = recover_working(state, input); !recovered) return recovered;
    catalog = std::move(state.working);
    return {};
}

Result<Catalog> recovered_catalog(Catalog catalog, const CatalogRecoveryInput& input) {
    ReplayState state{.working = std::move(catalog)};
    if (auto recovered = recover_working(state, input); !recovered) return fail(std::move(recovered.error()));
    return std::move(state.working);
}

}  // namespace rerazuder::core
