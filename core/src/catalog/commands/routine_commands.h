#pragma once

// The catalog commands that change stored triggers and procedures,
// materialized views, resource groups and job definitions. Each command owns
// copies of the records it carries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/catalog/job_definition.h"
#include "core/src/catalog/materialized_view.h"
#include "core/src/catalog/resource_group.h"
#include "core/src/jobs/job_state.h"
#include "core/src/routines/stored_procedure.h"
#include "core/src/routines/stored_trigger.h"

namespace rerazuder::core::catalog_cmd {

struct CreateTrigger {
    static constexpr std::string_view variant_name = "CreateTrigger";
    StoredTrigger trigger{};
    friend bool operator==(const CreateTrigger&, const CreateTrigger&) = default;
};

struct DropTrigger {
    static constexpr std::string_view variant_name = "DropTrigger";
    std::string name{};
    friend bool operator==(const DropTrigger&, const DropTrigger&) = default;
};

struct CreateProcedure {
    static constexpr std::string_view variant_name = "CreateProcedure";
    StoredProcedure procedure{};
    friend bool operator==(const CreateProcedure&, const CreateProcedure&) = default;
};

struct DropProcedure {
    static constexpr std::string_view variant_name = "DropProcedure";
    std::string name{};
    friend bool operator==(const DropProcedure&, const DropProcedure&) = default;
};

struct CreateMaterializedView {
    static constexpr std::string_view variant_name = "CreateMaterializedView";
    MaterializedViewEntry definition{};
    friend bool operator==(const CreateMaterializedView&, const CreateMaterializedView&) = default;
};

struct DropMaterializedView {
    static constexpr std::string_view variant_name = "DropMaterializedView";
    std::string name{};
    friend bool operator==(const DropMaterializedView&, const DropMaterializedView&) = default;
};

// at_epoch becomes the view's last refresh epoch; a checkpoint event id, when
// given, becomes that of the view's incremental aggregate state.
struct RefreshMaterializedView {
    static constexpr std::string_view variant_name = "RefreshMaterializedView";
    std::string name{};
    uint64_t at_epoch = 0;
    std::optional<std::string> checkpoint_event_id{};
    friend bool operator==(const RefreshMaterializedView&, const RefreshMaterializedView&) = default;
};

// The group names itself.
struct SetResourceGroup {
    static constexpr std::string_view variant_name = "SetResourceGroup";
    ResourceGroup group{};
    friend bool operator==(const SetResourceGroup&, const SetResourceGroup&) = default;
};

struct RemoveResourceGroup {
    static constexpr std::string_view variant_name = "RemoveResourceGroup";
    std::string name{};
    friend bool operator==(const RemoveResourceGroup&, const RemoveResourceGroup&) = default;
};

struct SubmitJob {
    static constexpr std::string_view variant_name = "SubmitJob";
    JobDefinition job{};
    friend bool operator==(const SubmitJob&, const SubmitJob&) = default;
};

// at_epoch becomes the job's updated epoch.
struct SetJobState {
    static constexpr std::string_view variant_name = "SetJobState";
    uint64_t job_id = 0;
    JobState state = JobState::Pending;
    uint64_t at_epoch = 0;
    friend bool operator==(const SetJobState&, const SetJobState&) = default;
};

struct ReplaceTrigger {
    static constexpr std::string_view variant_name = "ReplaceTrigger";
    StoredTrigger trigger{};
    friend bool operator==(const ReplaceTrigger&, const ReplaceTrigger&) = default;
};

struct ReplaceProcedure {
    static constexpr std::string_view variant_name = "ReplaceProcedure";
    StoredProcedure procedure{};
    friend bool operator==(const ReplaceProcedure&, const ReplaceProcedure&) = default;
};

}  // namespace rerazuder::core::catalog_cmd
