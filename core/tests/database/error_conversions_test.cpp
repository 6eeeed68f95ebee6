#include "core/src/database/catalog_access.h"

#include <gtest/gtest.h>

#include "core/src/permission.h"

namespace rerazuder::core {
namespace {

TEST(ErrorConversionsTest, TriggerValidationRelabelsOnlyWhatTheCatalogCheckFinds) {
    struct Case {
        Error in;
        ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {Error::not_found("table t"), ErrorKind::TriggerValidation, "trigger validation failed: table t"},
        {Error::invalid_argument("bad column"), ErrorKind::TriggerValidation, "trigger validation failed: bad column"},
        {Error::conflict("name taken"), ErrorKind::TriggerValidation, "trigger validation failed: name taken"},
        {Error::permission_denied(Permission::ddl(), "bob"), ErrorKind::PermissionDenied,
         "permission denied: principal \"bob\" lacks DDL"},
        {Error::other("boom"), ErrorKind::Other, "boom"},
    };
    for (const Case& c : cases) {
        const Error out = as_trigger_validation_error(c.in);
        EXPECT_EQ(out.kind(), c.kind) << c.message;
        EXPECT_EQ(out.message(), c.message);
    }
}

TEST(ErrorConversionsTest, AnExhaustedSecurityVersionIsAConflict) {
    const Error error = security_version_exhausted();
    EXPECT_EQ(error.kind(), ErrorKind::Conflict);
    EXPECT_EQ(error.message(), "transaction conflict: security catalog version space is exhausted");
}

}  // namespace
}  // namespace rerazuder::core
