#pragma once

// Small staged operations and a way to find a staging's spill file among
// the process's descriptors, for the staging and spill tests.

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "query/src/router/staged_sql_transaction.h"

namespace rerazuder::query::test {

inline core::PendingSqlOp put_row(std::int64_t id, std::string name = "r", std::string table = "items") {
    return core::PendingSqlPut{std::move(table), {{0, core::Value::int64(id)}, {1, core::Value::bytes(std::vector<std::uint8_t>(name.begin(), name.end()))}}};
}

inline std::set<int> open_descriptors() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return fds;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') fds.insert(std::stoi(entry->d_name));
    }
    ::closedir(dir);
    fds.erase(own);
    return fds;
}

// Everything `staging` hands back, in order; fails the test on an error.
inline std::vector<core::PendingSqlOp> read_all(const StagedSqlTransaction& staging) {
    std::vector<core::PendingSqlOp> ops;
    auto cursor = staging.open();
    EXPECT_TRUE(cursor);
    if (!cursor) return ops;
    for (;;) {
        auto op = cursor->next();
        EXPECT_TRUE(op) << (op ? "" : to_string(op.error()));
        if (!op || *op == nullptr) break;
        ops.push_back(**op);
    }
    return ops;
}

// The error of reading `staging` through, or an empty text when it reads.
inline std::string read_error(const StagedSqlTransaction& staging) {
    auto cursor = staging.open();
    if (!cursor) return to_string(cursor.error());
    for (;;) {
        auto op = cursor->next();
        if (!op) return to_string(op.error());
        if (*op == nullptr) return "";
    }
}

}  // namespace rerazuder::query::test
