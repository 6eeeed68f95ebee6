#pragma once

// Calls a body as the SQLite adapter would: a type constant for the
// arguments and one execution's context.

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "query/src/functions/call.h"
#include "query/src/functions/sql_value.h"
#include "query/src/functions/type_constant.h"

namespace rerazuder::query::functions::testing {

struct Call {
    ExecutionContext execution;

    QueryResult<SqlValue> scalar(ScalarBody body, std::initializer_list<TypeCode> types,
                                 std::initializer_list<SqlArg> args) const {
        const TypeConstant constant = constant_of(types);
        const std::vector<SqlArg> list(args);
        return body(CallContext{constant, execution}, list);
    }

    static TypeConstant constant_of(std::initializer_list<TypeCode> types) {
        std::vector<ArgumentType> entries;
        for (const TypeCode code : types) entries.push_back(ArgumentType{code, false});
        return TypeConstant::of(entries);
    }
};

// The error's text, or "ok: <value>" when the call succeeded.
inline std::string outcome(const QueryResult<SqlValue>& result) {
    if (!result) return "error: " + result.error().text();
    return "ok: " + debug_text(*result);
}

}  // namespace rerazuder::query::functions::testing
