#pragma once

// A new catalog state may not move the catalog backwards: no counter may
// fall, no table identity may vanish or be rolled back, and no user id may
// come back as another user. Principals refer to users by (id, username,
// created_epoch), so this keeps them from resolving to someone else.

#include "core/src/error.h"
#include "core/src/security/catalog_security_view.h"

namespace rerazuder::core {

// Schema errors, the first failure in this order: "catalog snapshot rolls
// back {field} from {current} to {new}" for db_epoch, next_table_id,
// next_segment_no, next_user_id, security_version; per current table entry
// "catalog snapshot removes table identity {id}" or "catalog snapshot rolls
// back table identity {id}" (another created_epoch, a lower schema_id, or a
// dropped entry no longer dropped); per current user whose id remains,
// "catalog snapshot reuses user identity {id}" when its username or
// created_epoch differ.
Result<void> check_snapshot_monotonic(const CatalogSecurityView& current, const CatalogSecurityView& next);

}  // namespace rerazuder::core
