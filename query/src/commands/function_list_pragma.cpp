#include "query/src/commands/function_list_pragma.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "query/src/commands/result_batches.h"
#include "query/src/functions/function_table.h"

namespace rerazuder::query::commands {

namespace {

using functions::FunctionKind;
using functions::FunctionRow;

constexpr std::int64_t kAnyCount = -1;

std::int64_t counted_arguments(const functions::Arity& arity) {
    return arity.min == arity.max ? arity.min : kAnyCount;
}

// What a client sees of a row, under its name and each alias; nothing for
// the rows it cannot name as functions (operators, CAST, the window
// functions, the session clock words).
void list_row(const FunctionRow& row, std::vector<ListedFunction>& listed) {
    // The scalar forms of min and max run under an internal name that no
    // call spells.
    if (!row.callable_by_name || row.name.starts_with("__")) return;
    const auto add = [&](std::string type, std::int64_t narg) {
        listed.push_back(ListedFunction{.name = std::string(row.name), .type = type, .narg = narg});
        for (const std::string_view alias : row.aliases) {
            listed.push_back(ListedFunction{.name = std::string(alias), .type = type, .narg = narg});
        }
    };
    switch (row.kind) {
        case FunctionKind::Scalar:
        case FunctionKind::Marker:
            // The extended scalars take any count to their body, which
            // refuses its own; of the custom ones, those the table marks.
            if (row.extended) {
                add("s", kAnyCount);
            } else if (row.listed_arguments) {
                add("s", *row.listed_arguments);
            }
            return;
        case FunctionKind::Scored:
            // The scored searches are read in FROM through their own
            // relations; the list names none of them.
            return;
        case FunctionKind::Table:
            add("t", row.arity.max);
            return;
        case FunctionKind::Aggregate:
            add("w", row.name == "min" || row.name == "max" ? kAnyCount : counted_arguments(row.arity));
            return;
        case FunctionKind::Window:
            return;
    }
}

}  // namespace

std::vector<ListedFunction> listed_functions() {
    std::vector<ListedFunction> listed;
    for (const FunctionRow& row : functions::function_rows()) list_row(row, listed);
    std::stable_sort(listed.begin(), listed.end(), [](const ListedFunction& a, const ListedFunction& b) {
        return std::tie(a.name, a.type) < std::tie(b.name, b.type);
    });
    return listed;
}

QueryResult<RecordBatches> pragma_function_list() {
    const std::vector<ListedFunction> listed = listed_functions();
    std::vector<std::string> names;
    std::vector<std::string> types;
    std::vector<std::int64_t> nargs;
    for (const ListedFunction& entry : listed) {
        names.push_back(entry.name);
        types.push_back(entry.type);
        nargs.push_back(entry.narg);
    }
    const std::size_t count = listed.size();
    std::vector<AnswerColumn> answer;
    answer.push_back({"name", std::move(names)});
    answer.push_back({"builtin", std::vector<std::int64_t>(count, 1)});
    answer.push_back({"type", std::move(types)});
    answer.push_back({"enc", std::vector<std::string>(count, "utf8")});
    answer.push_back({"narg", std::move(nargs)});
    answer.push_back({"flags", std::vector<std::int64_t>(count, 0)});
    return answer_batch(std::move(answer));
}

}  // namespace rerazuder::query::commands
