#pragma once

// What a table's drop takes with it, and what keeps it from being dropped.
// Security records, grants, triggers on the table and its materialized view
// go with the table; foreign keys of other tables, incremental views fed by
// it, procedures and other triggers' programs that name it refuse the drop,
// since removing them would silently change objects the caller did not name
// and keeping them would leave a catalog the next open refuses.

#include <cstdint>
#include <string_view>

#include "core/src/catalog/catalog.h"
#include "core/src/error.h"

namespace rerazuder::core {

// In this order: triggers whose target is the table `name` (a trigger on a
// view of that name stays), materialized views named `name`, `name` in the
// row-security tables, row policies and column masks on `name`, and every
// role's table and column permissions on `name`.
void remove_table_dependents(Catalog& catalog, std::string_view name);

// One definition per view name: the entry of the same name is replaced, or
// the view appended. False when that very entry was there already.
bool set_materialized_view(Catalog& catalog, MaterializedViewEntry view);
void remove_materialized_views_named(Catalog& catalog, std::string_view name);

// InvalidArgument naming the first object, besides those the drop removes,
// that still names the table `name` (id `table_id`): a foreign key of another
// table that is not dropped, a materialized view's incremental source, a
// procedure step, or a step of a trigger on another target.
Result<void> check_table_unreferenced(const Catalog& catalog, uint64_t table_id, std::string_view name);

// The catalog's job definitions follow the table they name (a target equal
// to the table's name): a rename rewrites the target, a drop ends every
// definition still in progress on the table. Both run inside the catalog
// change that renames or drops, so the log's catalog carries them and a
// reopen finds them.

// Each definition targeting `old_name` targets `new_name`, in any state.
void retarget_job_definitions(Catalog& catalog, std::string_view old_name, std::string_view new_name);

// Each definition targeting the dropped `name` that is not yet Succeeded or
// Failed becomes Failed at `epoch`; the finished ones keep their state and
// the table's name, as history.
void end_job_definitions_of_dropped_table(Catalog& catalog, std::string_view name, std::uint64_t epoch);

}  // namespace rerazuder::core
