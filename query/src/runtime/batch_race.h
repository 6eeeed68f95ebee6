#pragma once

// The batch race as an ordered check: the query's cancellation is looked at
// before each item is taken, so an item ready at the moment of a
// cancellation is not taken. The stream is only borrowed.

#include <optional>

#include "query/src/records/query_error.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query {

// `Stream::next()` gives std::optional<Item>; nothing is the end.
template <class Item, class Stream>
QueryResult<std::optional<Item>> next_with_cancellation(Stream& stream, QueryControl& query) {
    if (auto checked = query.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    return stream.next();
}

}  // namespace rerazuder::query
