#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "query/src/parser/ast_query.h"

// Statements: DML, DDL, administration, transactions and utilities.
namespace rerazuder::query::sql {

struct Statement;

// SET a = 1, SET (a, b) = (1, 2)
struct Assignment {
    std::vector<ObjectName> targets;  // one target, or several for a tuple
    bool tuple = false;
    Expr value;
};

enum class InsertOr { None, Replace, Ignore, Abort, Fail, Rollback };

enum class OnConflictActionKind { DoNothing, DoUpdate };

struct OnConflict {
    std::vector<Ident> target_columns;   // ON CONFLICT (a, b)
    std::optional<ObjectName> target_constraint;  // ON CONFLICT ON CONSTRAINT c
    OnConflictActionKind action = OnConflictActionKind::DoNothing;
    std::vector<Assignment> assignments;
    std::optional<Expr> selection;  // DO UPDATE SET ... WHERE
};

struct Insert {
    InsertOr or_action = InsertOr::None;  // INSERT OR REPLACE ...
    bool replace_into = false;            // REPLACE INTO
    bool ignore = false;                  // INSERT IGNORE
    bool into = true;
    ObjectName table;
    std::optional<Ident> alias;
    std::vector<Ident> columns;
    std::optional<Box<Query>> source;  // none: DEFAULT VALUES
    std::optional<OnConflict> on_conflict;
    std::optional<std::vector<Assignment>> on_duplicate_key_update;
    std::optional<std::vector<SelectItem>> returning;
};

struct Update {
    TableWithJoins table;
    std::vector<Assignment> assignments;
    std::vector<TableWithJoins> from;
    std::optional<Expr> selection;
    std::vector<OrderByExpr> order_by;
    std::optional<Expr> limit;
    std::optional<std::vector<SelectItem>> returning;
};

struct Delete {
    // DELETE t1, t2 FROM ...: the tables rows are deleted from; empty when
    // the statement names them only after FROM.
    std::vector<ObjectName> tables;
    std::vector<TableWithJoins> from;
    std::vector<TableWithJoins> using_tables;
    std::optional<Expr> selection;
    std::vector<OrderByExpr> order_by;
    std::optional<Expr> limit;
    std::optional<std::vector<SelectItem>> returning;
};

enum class CascadeOption { None, Cascade, Restrict };

enum class TruncateIdentity { None, Restart, Continue };

struct Truncate {
    bool table_keyword = false;
    bool if_exists = false;
    bool only = false;
    std::vector<ObjectName> tables;
    TruncateIdentity identity = TruncateIdentity::None;
    CascadeOption cascade = CascadeOption::None;
};

enum class ReferentialAction { NoAction, Restrict, Cascade, SetNull, SetDefault };

struct References {
    ObjectName table;
    std::vector<Ident> columns;
    std::optional<ReferentialAction> on_delete;
    std::optional<ReferentialAction> on_update;
};

enum class ColumnOptionKind {
    Null,
    NotNull,
    Default,
    PrimaryKey,
    Unique,
    References,
    Check,
    Collate,
    CharacterSet,  // CHARACTER SET name
    Comment,       // COMMENT 'text'
    OnUpdate,      // ON UPDATE expr
    // [GENERATED {ALWAYS | BY DEFAULT}] AS (expr) [STORED | VIRTUAL], or
    // GENERATED {ALWAYS | BY DEFAULT} AS IDENTITY (no expr).
    Generated,
    // Raw tokens the parser keeps as written, such as AUTO_INCREMENT.
    DialectSpecific,
};

struct ColumnOption {
    std::optional<Ident> constraint_name;  // CONSTRAINT name
    ColumnOptionKind kind = ColumnOptionKind::Null;
    std::optional<Expr> expr;  // Default, Check, OnUpdate, Generated
    std::optional<bool> asc;   // PrimaryKey ASC / DESC
    std::optional<References> references;
    std::optional<ObjectName> collation;      // Collate
    std::optional<ObjectName> character_set;  // CharacterSet
    std::optional<Literal> comment;           // Comment
    std::optional<bool> enforced;  // Check: ENFORCED / NOT ENFORCED
    // Generated: "ALWAYS", "BY DEFAULT", or empty for the bare AS (expr) form.
    std::string generated_as;
    std::optional<bool> stored;  // Generated: STORED / VIRTUAL
    std::vector<std::string> tokens;  // DialectSpecific
};

struct ColumnDef {
    Ident name;
    std::optional<DataType> data_type;
    std::vector<ColumnOption> options;
};

// A column of an index or key list.
struct IndexColumn {
    Expr expr;
    std::optional<bool> asc;
    std::optional<bool> nulls_first;
};

enum class TableConstraintKind { PrimaryKey, Unique, ForeignKey, Check, Index, FullText, Spatial };

struct TableConstraint {
    std::optional<Ident> name;  // CONSTRAINT name
    TableConstraintKind kind = TableConstraintKind::PrimaryKey;
    std::vector<IndexColumn> columns;  // PrimaryKey, Unique, ForeignKey, Index, FullText, Spatial
    std::optional<References> references;  // ForeignKey
    std::optional<Expr> check;              // Check
    std::optional<bool> enforced;           // Check
    // Index, FullText, Spatial: KEY rather than INDEX, an index name and USING.
    bool key_keyword = false;
    bool index_keyword = false;  // FullText, Spatial: INDEX or KEY written
    std::optional<Ident> index_name;
    std::optional<Ident> using_method;
};

struct CreateTable {
    bool or_replace = false;
    bool temporary = false;
    bool if_not_exists = false;
    ObjectName name;
    std::vector<ColumnDef> columns;
    std::vector<TableConstraint> constraints;
    bool has_column_list = false;
    std::optional<Box<Query>> query;  // AS query
};

struct ViewColumn {
    Ident name;
    std::optional<DataType> data_type;
};

struct CreateView {
    bool or_replace = false;
    bool materialized = false;
    bool temporary = false;
    bool if_not_exists = false;
    ObjectName name;
    std::vector<ViewColumn> columns;
    Box<Query> query;
};

struct CreateVirtualTable {
    bool if_not_exists = false;
    ObjectName name;
    Ident module;
    bool has_parens = false;
    // Each argument's source text as written, trimmed.
    std::vector<std::string> args;
};

// Index methods print in capitals when built in, any other word as written.
struct CreateIndex {
    bool unique = false;
    bool concurrently = false;
    bool if_not_exists = false;
    std::optional<ObjectName> name;
    ObjectName table;
    std::optional<Ident> using_method;
    std::vector<IndexColumn> columns;
    std::vector<Ident> include;
    std::optional<bool> nulls_distinct;
    std::vector<Expr> with;  // WITH (k = v, ...)
    std::optional<Expr> predicate;
};

enum class PolicyKind { Permissive, Restrictive };

enum class PolicyCommand { All, Select, Insert, Update, Delete };

struct CreatePolicy {
    Ident name;
    ObjectName table;
    std::optional<PolicyKind> kind;
    std::optional<PolicyCommand> command;
    // TO items: names, or the words CURRENT_USER, SESSION_USER, CURRENT_ROLE, PUBLIC.
    std::vector<Ident> to;
    std::optional<Expr> using_expr;
    std::optional<Expr> with_check;
};

enum class TriggerPeriod { None, Before, After, InsteadOf, For };

enum class TriggerEventKind { Insert, Update, Delete, Truncate };

struct TriggerEvent {
    TriggerEventKind kind = TriggerEventKind::Insert;
    std::vector<Ident> columns;  // UPDATE OF a, b
};

struct TriggerReferencing {
    bool new_table = false;  // NEW TABLE rather than OLD TABLE
    bool as_keyword = false;
    Ident name;
};

enum class TriggerForEach { None, EachRow, EachStatement, Row, Statement };

struct CreateTrigger {
    bool or_replace = false;
    bool or_alter = false;
    bool temporary = false;
    bool constraint = false;
    ObjectName name;
    TriggerPeriod period = TriggerPeriod::None;
    std::vector<TriggerEvent> events;
    ObjectName table;
    std::optional<ObjectName> from_table;
    // Constraint characteristics as written: "DEFERRABLE", "NOT DEFERRABLE",
    // "INITIALLY IMMEDIATE", "INITIALLY DEFERRED", in order.
    std::vector<std::string> characteristics;
    std::vector<TriggerReferencing> referencing;
    TriggerForEach for_each = TriggerForEach::None;
    std::optional<Expr> when;
    // BEGIN ... END body, or EXECUTE FUNCTION | PROCEDURE f(args).
    std::optional<std::vector<Statement>> body;
    std::optional<Expr> execute;
    bool execute_procedure = false;
};

enum class AlterColumnOpKind {
    SetNotNull,
    DropNotNull,
    SetDefault,
    DropDefault,
    SetDataType,
    AddGenerated,
};

struct AlterColumnOperation {
    AlterColumnOpKind kind = AlterColumnOpKind::SetNotNull;
    std::optional<Expr> expr;  // SetDefault value, SetDataType USING
    std::optional<DataType> data_type;
    bool set_data_keywords = false;  // SET DATA TYPE rather than TYPE
    // AddGenerated: ALWAYS, BY DEFAULT or neither.
    std::string generated_as;
};

enum class AlterTableOpKind {
    AddColumn,
    DropColumn,
    RenameColumn,
    RenameTable,
    AlterColumn,
    AddConstraint,
    DropConstraint,
    DropIndex,
    EnableRowLevelSecurity,
    DisableRowLevelSecurity,
    OwnerTo,
};

struct AlterTableOperation {
    AlterTableOpKind kind = AlterTableOpKind::AddColumn;
    bool column_keyword = false;
    bool if_exists = false;      // DROP COLUMN / CONSTRAINT IF EXISTS
    bool if_not_exists = false;  // ADD COLUMN IF NOT EXISTS
    std::optional<ColumnDef> column_def;
    std::vector<Ident> names;  // DropColumn names; RenameColumn old, new; AlterColumn, DropConstraint, DropIndex, OwnerTo name
    std::optional<ObjectName> new_table_name;
    std::optional<AlterColumnOperation> alter_column;
    std::optional<TableConstraint> constraint;
    CascadeOption cascade = CascadeOption::None;
};

struct AlterTable {
    bool if_exists = false;
    bool only = false;
    ObjectName name;
    std::vector<AlterTableOperation> operations;
};

enum class ObjectType {
    Table,
    View,
    MaterializedView,
    Index,
    Schema,
    Trigger,
    Policy,
    Procedure,
    Function,
    User,
    Role,
    Sequence,
    Type,
    Database,
};

struct Drop {
    ObjectType object_type = ObjectType::Table;
    bool temporary = false;
    bool if_exists = false;
    std::vector<ObjectName> names;
    std::optional<ObjectName> on_table;  // DROP INDEX | TRIGGER | POLICY ... ON t
    CascadeOption cascade = CascadeOption::None;
    bool purge = false;
};

struct CreateUser {
    bool if_not_exists = false;
    Ident name;
    bool with_keyword = false;
    std::optional<Literal> password;
    std::optional<bool> admin;  // ADMIN / NOT ADMIN
};

struct AlterUser {
    Ident name;
    bool with_keyword = false;
    std::optional<Literal> password;
    std::optional<bool> admin;
};

struct CreateRole {
    bool if_not_exists = false;
    std::vector<Ident> names;
};

// GRANT privileges ON object TO grantees, or GRANT roles TO grantees.
struct Privilege {
    std::string action;  // the privilege or role name as written (quotes kept)
    std::vector<Ident> columns;
};

struct Grant {
    bool revoke = false;
    bool all = false;             // ALL
    bool all_privileges = false;  // ALL PRIVILEGES
    std::vector<Privilege> privileges;
    std::optional<std::string> object_kind;  // TABLE, SCHEMA, ... (capitals)
    std::optional<ObjectName> on;
    std::vector<Ident> grantees;
    CascadeOption cascade = CascadeOption::None;
};

// CREATE [OR REPLACE] PROCEDURE name [(params)] AS body
struct ProcedureParam {
    Ident name;
    DataType data_type;
};

struct CreateProcedure {
    bool or_replace = false;
    ObjectName name;
    std::optional<std::vector<ProcedureParam>> params;
    Expr body;
};

struct Call {
    Function function;
};

struct Attach {
    bool database_keyword = false;
    Expr path;
    bool as_keyword = true;
    Ident alias;
};

struct Detach {
    bool database_keyword = false;
    Ident alias;
};

// PRAGMA name, PRAGMA name = value, PRAGMA name(value)
struct Pragma {
    ObjectName name;
    std::optional<Expr> value;
    bool equals = false;
};

struct Vacuum {
    std::optional<Ident> schema;
    std::optional<Expr> into;
};

enum class IsolationLevel { ReadUncommitted, ReadCommitted, RepeatableRead, Serializable, Snapshot };

enum class TransactionModeKind { IsolationLevel, ReadOnly, ReadWrite };

struct TransactionMode {
    TransactionModeKind kind = TransactionModeKind::ReadWrite;
    IsolationLevel isolation = IsolationLevel::Serializable;
};

enum class BeginModifier { None, Deferred, Immediate, Exclusive };

enum class TransactionKeyword { None, Transaction, Work };

struct StartTransaction {
    bool begin = true;  // BEGIN rather than START TRANSACTION
    BeginModifier modifier = BeginModifier::None;
    TransactionKeyword keyword = TransactionKeyword::None;
    std::vector<TransactionMode> modes;
};

// SET TRANSACTION modes, SET TRANSACTION SNAPSHOT id, or
// SET SESSION CHARACTERISTICS AS TRANSACTION modes.
struct SetTransaction {
    bool session_characteristics = false;
    std::vector<TransactionMode> modes;
    std::optional<Expr> snapshot;
};

struct Commit {
    bool end = false;  // END rather than COMMIT
    TransactionKeyword keyword = TransactionKeyword::None;
    bool chain = false;
};

struct Rollback {
    TransactionKeyword keyword = TransactionKeyword::None;
    bool chain = false;
    std::optional<Ident> savepoint;
    bool savepoint_keyword = false;  // TO SAVEPOINT x rather than TO x
};

struct Savepoint {
    Ident name;
};

struct ReleaseSavepoint {
    bool savepoint_keyword = false;
    Ident name;
};

// REINDEX [name]: a table or an index; without a name, everything.
struct Reindex {
    std::optional<ObjectName> target;
};

struct RefreshMaterializedView {
    ObjectName name;
};

struct CreateSchema {
    bool if_not_exists = false;
    ObjectName name;
};

struct Analyze {
    std::optional<ObjectName> table;
};

struct Explain {
    bool query_plan = false;
    bool analyze = false;
    bool verbose = false;
    Box<Statement> statement;
};

struct Prepare {
    Ident name;
    std::vector<DataType> data_types;
    Box<Statement> statement;
};

struct Execute {
    Ident name;
    std::vector<Expr> params;
    bool has_parens = false;
};

struct Deallocate {
    bool prepare_keyword = false;
    bool all = false;
    Ident name;
};

// SET [LOCAL | SESSION] name { = | TO } value [, value ...]
struct SetVariable {
    bool local = false;
    bool session = false;
    ObjectName name;
    bool to_keyword = false;
    std::vector<Expr> values;
};

// SHOW words...
struct Show {
    std::vector<Ident> words;
};

struct Statement {
    using Node = std::variant<Box<Query>, Insert, Update, Delete, Truncate, CreateTable, CreateView,
                              CreateVirtualTable, CreateIndex, CreatePolicy, CreateTrigger, AlterTable, Drop,
                              CreateUser, AlterUser, CreateRole, Grant, CreateProcedure, Call, Attach, Detach,
                              Pragma, Vacuum, StartTransaction, SetTransaction, Commit, Rollback, Savepoint,
                              ReleaseSavepoint, Reindex, RefreshMaterializedView, CreateSchema, Analyze,
                              Explain, Prepare, Execute, Deallocate, SetVariable, Show>;
    Node node;

    template <class T>
    const T* as() const {
        return std::get_if<T>(&node);
    }
    template <class T>
    T* as() {
        return std::get_if<T>(&node);
    }
    // The query of a query statement, or null.
    const Query* query() const {
        const auto* q = std::get_if<Box<Query>>(&node);
        return q ? &q->get() : nullptr;
    }
};

}  // namespace rerazuder::query::sql
