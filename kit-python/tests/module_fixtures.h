#pragma once

// Fixtures over the whole module: a fresh module bound as `rz`, and a
// database of one users table made through it.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kit-python/src/module_init.h"
#include "kit-python/tests/embedded_python.h"

namespace rerazuder::kitpy::testing {

// One table, `users`, keyed by an int64 `id`.
inline constexpr const char* kUsersSchema =
    R"({"tables":[{"id":1,"name":"users","columns":[)"
    R"({"id":1,"name":"id","storage_type":"int64","application_type":"int64","nullable":false,"primary_key":true,)"
    R"("default":null,"generated":false}],"primary_key":["id"]}]})";

// The module, initialised as the interpreter's import would, bound as `rz`.
class ModuleTest : public PythonTest {
protected:
    ModuleTest() {
        module_ = PyRef::steal(PyModule_New("rerazuder_kit_py"));
        EXPECT_TRUE(init_module(module_.get()).has_value());
        bind("rz", module_.get());
    }

    // A root under the temporary folder named for this process and run, left
    // empty.
    static std::filesystem::path fresh_root(std::string_view label) {
        std::filesystem::path root =
            std::filesystem::temp_directory_path() /
            fmt::format("kitpy-{}-{}-{}", label, ::getpid(), ::testing::UnitTest::GetInstance()->random_seed());
        std::filesystem::remove_all(root);
        return root;
    }

    PyRef module_;
};

// A database of users made through the module, bound as `db`, at `root_`.
class UsersDatabaseTest : public ModuleTest {
protected:
    explicit UsersDatabaseTest(std::string_view label) : root_(fresh_root(label)) {
        EXPECT_EQ(run(fmt::format("db = rz.Database.create({:?}, {:?})", root_.string(), kUsersSchema)), "");
    }
    ~UsersDatabaseTest() override {
        (void)run("db.close()");
        std::filesystem::remove_all(root_);
    }

    std::filesystem::path root_;
};

}  // namespace rerazuder::kitpy::testing
