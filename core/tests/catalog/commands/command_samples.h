#pragma once

// One command of each of the 43 variants, in variant order, every field set
// to something other than its default and every carried record non-trivial.

#include <cstdint>
#include <limits>
#include <vector>

#include "core/src/catalog/commands/catalog_command.h"
#include "core/tests/catalog/catalog_test_support.h"

namespace rerazuder::core::command_testing {

using namespace catalog_cmd;

inline ScramVerifier sample_scram() {
    return ScramVerifier{std::string(kScramMechanism), 4096, std::vector<uint8_t>(16, 7),
                         std::vector<uint8_t>(32, 1), std::vector<uint8_t>(32, 2)};
}

inline MysqlCachingSha2Verifier sample_caching_sha2() {
    MysqlCachingSha2Verifier out;
    out.stage2.fill(9);
    return out;
}

inline IndexDef sample_index(std::string name) {
    IndexDef index;
    index.name = std::move(name);
    index.column_id = 2;
    index.predicate = "v > 3";
    return index;
}

inline StoredTrigger sample_trigger() {
    StoredTrigger trigger;
    trigger.name = "trg";
    trigger.version = 2;
    trigger.target.name = "t";
    trigger.update_of = {"v"};
    trigger.enabled = true;
    trigger.created_epoch = 3;
    trigger.updated_epoch = 4;
    return trigger;
}

inline StoredProcedure sample_procedure() {
    StoredProcedure procedure;
    procedure.name = "p";
    procedure.version = 1;
    procedure.mode = ProcedureMode::ReadWrite;
    procedure.params = {ProcedureParam{"x", TypeId(TypeKind::Int64), true, Value::int64(5)}};
    procedure.created_epoch = 2;
    procedure.updated_epoch = 5;
    return procedure;
}

inline RowPolicy sample_policy() {
    return RowPolicy{.name = "own",
                     .table = "t",
                     .command = PolicyCommand::Update,
                     .subjects = {"alice"},
                     .permissive = false,
                     .using_ = SecurityExpr::column_eq_current_user(1),
                     .with_check = SecurityExpr::always_true()};
}

inline ColumnMask sample_mask() {
    return ColumnMask{
        .name = "m", .table = "t", .column = 2, .strategy = MaskStrategy::redact("***"), .exempt_subjects = {"a"}};
}

inline std::vector<CatalogCommand> every_command() {
    constexpr uint64_t max_u64 = std::numeric_limits<uint64_t>::max();
    const std::string hash = "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNoaGFzaA";
    return {
        CreateTable{"t", catalog_testing::catalog_table_schema(3), 11},
        DropTable{"t", 7},
        RenameTable{"t", "u", max_u64},
        AlterColumn{"t", catalog_testing::catalog_column(2, "v", TypeId(TypeKind::Bytes))},
        AddColumn{"t", catalog_testing::catalog_column(3, "w", TypeId(TypeKind::Float64))},
        DropColumn{"t", "w"},
        AddIndex{"t", sample_index("by_v")},
        RemoveIndex{"t", "by_v"},
        ReplaceIndex{"t", 4, "by_v", sample_index("by_v2")},
        CreateUser{"alice", hash, true, 12},
        DropUser{"alice"},
        AlterUserPassword{"alice", hash},
        SetUserAdmin{"alice", true},
        CreateRole{"readers", 13},
        DropRole{"readers"},
        GrantRole{"alice", "readers"},
        RevokeRole{"alice", "readers"},
        GrantPermission{"readers", Permission::select_columns("t", {"k", "v"})},
        RevokePermission{"readers", Permission::insert("t")},
        EnableRls{"t"},
        DisableRls{"t"},
        SetRowPolicy{sample_policy()},
        DropRowPolicy{"t", "own"},
        SetColumnMask{sample_mask()},
        DropColumnMask{"t", "m"},
        SetSecurityCatalog{SecurityCatalog{{"t"}, {sample_policy()}, {sample_mask()}}},
        CreateTrigger{sample_trigger()},
        DropTrigger{"trg"},
        CreateProcedure{sample_procedure()},
        DropProcedure{"p"},
        CreateMaterializedView{catalog_testing::incremental_view("counts", "t", 1)},
        DropMaterializedView{"counts"},
        RefreshMaterializedView{"counts", 14, "14:2"},
        SetResourceGroup{ResourceGroup{"batch", 4, 16, 512, 1, 100, 10, 5, 64}},
        RemoveResourceGroup{"batch"},
        SubmitJob{JobDefinition{7, JobKind::IndexBuild, JobState::Running, "t", 2, 4}},
        SetJobState{7, JobState::RollingBack, 15},
        ReplaceTrigger{sample_trigger()},
        ReplaceProcedure{sample_procedure()},
        CreateUserWithScram{"bob", hash, sample_scram(), false, 16},
        AlterUserPasswordWithScram{"bob", hash, sample_scram()},
        CreateUserWithAuthVerifiers{"carol", hash, sample_scram(), sample_caching_sha2(), true, 17},
        AlterUserPasswordWithAuthVerifiers{"carol", hash, sample_scram(), sample_caching_sha2()},
    };
}

}  // namespace rerazuder::core::command_testing
