#pragma once

// The structural check of a whole catalog: unique ids and names, ordered
// epochs not in the future, names that resolve, foreign keys onto unique
// keys with matching column types, routines and views over live tables and
// existing columns, and the validators of the records it holds. Stops at the
// first failure; changes nothing.

#include "core/src/catalog/catalog.h"
#include "core/src/error.h"

namespace rerazuder::core {

// The checks of records whose components are built later (stored triggers
// and procedures by themselves, triggers against the catalog, external
// tables). The production checks fail with a "not available" error until
// those components supply theirs.
class CatalogRecordChecks {
public:
    virtual ~CatalogRecordChecks() = default;
    virtual Result<void> validate_external_table(const ExternalTableEntry& entry) const = 0;
    virtual Result<void> validate_procedure(const StoredProcedure& procedure) const = 0;
    virtual Result<void> validate_trigger(const StoredTrigger& trigger) const = 0;
    virtual Result<void> check_trigger_against_catalog(const Catalog& catalog, const StoredTrigger& trigger) const = 0;
};

// Fails every check with Other "... validation not available".
const CatalogRecordChecks& unavailable_record_checks();

Result<void> validate_catalog(const Catalog& catalog, const CatalogRecordChecks& checks = unavailable_record_checks());

// The part of validate_catalog that judges what tables name of each other:
// every foreign key of a table not dropped onto a unique key of a live table
// with matching column types, and every materialized view over its live
// table and, for an incremental one, its live source's columns.
Result<void> validate_table_references(const Catalog& catalog);

}  // namespace rerazuder::core
