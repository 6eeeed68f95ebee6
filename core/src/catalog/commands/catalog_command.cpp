#include "core/src/catalog/commands/catalog_command.h"

namespace rerazuder::core {

using namespace catalog_cmd;

namespace {

// Schema changes and the routines and views defined over tables need Ddl;
// everything else changes who may do what, or what runs, and needs Admin.
template <class C>
constexpr bool needs_ddl = is_one_of<C, CreateTable, DropTable, RenameTable, AlterColumn, AddColumn, DropColumn,
                                     AddIndex, RemoveIndex, ReplaceIndex, CreateTrigger, DropTrigger, ReplaceTrigger,
                                     CreateProcedure, DropProcedure, ReplaceProcedure, CreateMaterializedView,
                                     DropMaterializedView, RefreshMaterializedView>;

}  // namespace

std::string_view catalog_command_name(const CatalogCommand& command) {
    return std::visit([](const auto& variant) { return variant.variant_name; }, command);
}

Permission required_permission(const CatalogCommand& command) {
    return std::visit(
        [](const auto& variant) {
            return needs_ddl<std::decay_t<decltype(variant)>> ? Permission::ddl() : Permission::admin();
        },
        command);
}

}  // namespace rerazuder::core
