#include "core/src/table/row_visitors/query_error.h"

namespace rerazuder::core {

std::string QueryError::message() const {
    switch (kind()) {
        case Kind::Core: return core_error().message();
        case Kind::Schema: return std::get<SchemaText>(value_).text;
        case Kind::Interrupted: return interruption().message;
    }
    return {};
}

}  // namespace rerazuder::core
