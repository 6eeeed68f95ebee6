#pragma once

// The command front: the first stop of every statement the router sees,
// before any parsing. It recognises the administration and maintenance
// statements the system runs itself by comparing the lowercased text with
// a table of fixed forms (exact texts and prefixes), checks `admin` or
// `ddl` for the forms that need it before reading anything, and runs the
// form's handler. Every other text is declined, allocating nothing, and the
// router parses it. A form whose handler is not built yet has an empty slot
// and is declined too, so the router's refusal stays.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/include/database/database.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {

struct SqlSession;

// Declined (nothing), answered (no batch or one), or failed.
using CommandFrontResult = std::optional<QueryResult<RecordBatches>>;

// What the forms do in a session without an engine database.
enum class WithoutDatabase : std::uint8_t {
    // Declined: the router goes on.
    Declined,
    // Answered empty; the text is not examined further.
    EmptyAnswer,
    // The handler runs without a database: it reads the text (and refuses a
    // malformed one) and writes nothing.
    HandlerRuns,
};

// The form that matched: its row (1 to 33) and the length of the matched
// keyword text.
struct FrontMatch {
    std::uint8_t row = 0;
    std::size_t length = 0;
    WithoutDatabase without_database = WithoutDatabase::Declined;
};

// The first row whose form matches `lowered`, without the semicolon retry.
std::optional<FrontMatch> recognise_command_form(std::string_view lowered);

// Whether the front declines `lowered` (a trimmed, lowercased text) before
// it reads anything but the text: no form's first word leads it and no ';'
// ends it.
bool command_front_passes_over(std::string_view lowered);

// `text` is trimmed; `lowered` its ASCII-lowercased copy of the same length.
CommandFrontResult execute_command_front(SqlSession& session, const std::shared_ptr<const core::Database>& database,
                                         std::string_view text, std::string_view lowered,
                                         const RegisteredQuery& query);

}  // namespace rerazuder::query
