#include "query/src/parser/printer.h"
#include "query/src/parser/printer_internal.h"

namespace rerazuder::query::sql {

namespace {


const char* transaction_keyword(TransactionKeyword k) {
    switch (k) {
        case TransactionKeyword::None: return "";
        case TransactionKeyword::Transaction: return " TRANSACTION";
        case TransactionKeyword::Work: return " WORK";
    }
    return "";
}


}  // namespace

namespace detail {

void Printer::assignment(const Assignment& a) {
    if (a.tuple) {
        out_ += "(";
        object_names(a.targets);
        out_ += ")";
    } else if (!a.targets.empty()) {
        object_name(a.targets.front());
    }
    out_ += " = ";
    expr(a.value);
}

void Printer::returning(const std::optional<std::vector<SelectItem>>& items) {
    if (items) {
        out_ += " RETURNING ";
        select_items(*items);
    }
}

void Printer::dml_tail(const std::optional<Expr>& selection, const std::vector<OrderByExpr>& order_by,
                       const std::optional<Expr>& limit, const std::optional<std::vector<SelectItem>>& items) {
    if (selection) {
        out_ += " WHERE ";
        expr(*selection);
    }
    if (!order_by.empty()) {
        out_ += " ORDER BY ";
        order_by_list(order_by);
    }
    if (limit) {
        out_ += " LIMIT ";
        expr(*limit);
    }
    returning(items);
}

void Printer::transaction_modes(const std::vector<TransactionMode>& modes) {
    list(modes, [&](const TransactionMode& m) {
        switch (m.kind) {
            case TransactionModeKind::ReadOnly: out_ += "READ ONLY"; return;
            case TransactionModeKind::ReadWrite: out_ += "READ WRITE"; return;
            case TransactionModeKind::IsolationLevel: break;
        }
        out_ += "ISOLATION LEVEL ";
        switch (m.isolation) {
            case IsolationLevel::ReadUncommitted: out_ += "READ UNCOMMITTED"; break;
            case IsolationLevel::ReadCommitted: out_ += "READ COMMITTED"; break;
            case IsolationLevel::RepeatableRead: out_ += "REPEATABLE READ"; break;
            case IsolationLevel::Serializable: out_ += "SERIALIZABLE"; break;
            case IsolationLevel::Snapshot: out_ += "SNAPSHOT"; break;
        }
    });
}

void Printer::statement(const Statement& s) {
    std::visit(
        Overloaded{
            [&](const Box<Query>& q) { query(*q); },
            [&](const Insert& ins) {
                if (ins.replace_into) {
                    out_ += "REPLACE";
                } else {
                    out_ += "INSERT";
                    switch (ins.or_action) {
                        case InsertOr::None: break;
                        case InsertOr::Replace: out_ += " OR REPLACE"; break;
                        case InsertOr::Ignore: out_ += " OR IGNORE"; break;
                        case InsertOr::Abort: out_ += " OR ABORT"; break;
                        case InsertOr::Fail: out_ += " OR FAIL"; break;
                        case InsertOr::Rollback: out_ += " OR ROLLBACK"; break;
                    }
                    if (ins.ignore) {
                        out_ += " IGNORE";
                    }
                }
                out_ += ins.into ? " INTO " : " ";
                object_name(ins.table);
                if (ins.alias) {
                    out_ += " AS ";
                    ident(*ins.alias);
                }
                if (!ins.columns.empty()) {
                    out_ += " ";
                    parenthesized_idents(ins.columns);
                }
                if (ins.source) {
                    out_ += " ";
                    query(**ins.source);
                } else {
                    out_ += " DEFAULT VALUES";
                }
                if (ins.on_conflict) {
                    const OnConflict& oc = *ins.on_conflict;
                    out_ += " ON CONFLICT";
                    if (!oc.target_columns.empty()) {
                        out_ += " ";
                        parenthesized_idents(oc.target_columns);
                    } else if (oc.target_constraint) {
                        out_ += " ON CONSTRAINT ";
                        object_name(*oc.target_constraint);
                    }
                    if (oc.action == OnConflictActionKind::DoNothing) {
                        out_ += " DO NOTHING";
                    } else {
                        out_ += " DO UPDATE SET ";
                        assignments(oc.assignments);
                        if (oc.selection) {
                            out_ += " WHERE ";
                            expr(*oc.selection);
                        }
                    }
                }
                if (ins.on_duplicate_key_update) {
                    out_ += " ON DUPLICATE KEY UPDATE ";
                    assignments(*ins.on_duplicate_key_update);
                }
                returning(ins.returning);
            },
            [&](const Update& u) {
                out_ += "UPDATE ";
                table_with_joins(u.table);
                out_ += " SET ";
                assignments(u.assignments);
                if (!u.from.empty()) {
                    out_ += " FROM ";
                    tables_with_joins(u.from);
                }
                dml_tail(u.selection, u.order_by, u.limit, u.returning);
            },
            [&](const Delete& d) {
                out_ += "DELETE ";
                if (!d.tables.empty()) {
                    object_names(d.tables);
                    out_ += " ";
                }
                out_ += "FROM ";
                tables_with_joins(d.from);
                if (!d.using_tables.empty()) {
                    out_ += " USING ";
                    tables_with_joins(d.using_tables);
                }
                dml_tail(d.selection, d.order_by, d.limit, d.returning);
            },
            [&](const Truncate& t) {
                out_ += "TRUNCATE ";
                if (t.table_keyword) {
                    out_ += "TABLE ";
                }
                if (t.if_exists) {
                    out_ += "IF EXISTS ";
                }
                if (t.only) {
                    out_ += "ONLY ";
                }
                object_names(t.tables);
                if (t.identity == TruncateIdentity::Restart) {
                    out_ += " RESTART IDENTITY";
                } else if (t.identity == TruncateIdentity::Continue) {
                    out_ += " CONTINUE IDENTITY";
                }
                cascade(t.cascade);
            },
            [&](const CreateTable& ct) {
                out_ += "CREATE ";
                if (ct.or_replace) out_ += "OR REPLACE ";
                if (ct.temporary) out_ += "TEMPORARY ";
                out_ += "TABLE ";
                if_not_exists(ct.if_not_exists);
                object_name(ct.name);
                if (ct.has_column_list) {
                    out_ += " (";
                    list(ct.columns, [&](const ColumnDef& c) { column_def(c); });
                    if (!ct.columns.empty() && !ct.constraints.empty()) {
                        out_ += ", ";
                    }
                    list(ct.constraints, [&](const TableConstraint& c) { table_constraint(c); });
                    out_ += ")";
                }
                if (ct.query) {
                    out_ += " AS ";
                    query(**ct.query);
                }
            },
            [&](const CreateView& cv) {
                out_ += "CREATE ";
                if (cv.or_replace) out_ += "OR REPLACE ";
                if (cv.temporary) out_ += "TEMPORARY ";
                if (cv.materialized) out_ += "MATERIALIZED ";
                out_ += "VIEW ";
                if_not_exists(cv.if_not_exists);
                object_name(cv.name);
                if (!cv.columns.empty()) {
                    out_ += " (";
                    list(cv.columns, [&](const ViewColumn& c) {
                        ident(c.name);
                        if (c.data_type) {
                            out_ += " ";
                            data_type(*c.data_type);
                        }
                    });
                    out_ += ")";
                }
                out_ += " AS ";
                query(*cv.query);
            },
            [&](const CreateVirtualTable& vt) {
                out_ += "CREATE VIRTUAL TABLE ";
                if_not_exists(vt.if_not_exists);
                object_name(vt.name);
                out_ += " USING ";
                ident(vt.module);
                if (vt.has_parens) {
                    out_ += "(";
                    list(vt.args, [&](const std::string& a) { out_ += a; });
                    out_ += ")";
                }
            },
            [&](const CreateIndex& ci) {
                out_ += ci.unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
                if (ci.concurrently) out_ += "CONCURRENTLY ";
                if_not_exists(ci.if_not_exists);
                if (ci.name) {
                    object_name(*ci.name);
                    out_ += " ";
                }
                out_ += "ON ";
                object_name(ci.table);
                if (ci.using_method) {
                    out_ += " USING ";
                    index_method(*ci.using_method);
                }
                out_ += " ";
                index_columns(ci.columns);
                if (!ci.include.empty()) {
                    out_ += " INCLUDE (";
                    idents(ci.include);
                    out_ += ")";
                }
                if (ci.nulls_distinct) {
                    out_ += *ci.nulls_distinct ? " NULLS DISTINCT" : " NULLS NOT DISTINCT";
                }
                if (!ci.with.empty()) {
                    out_ += " WITH (";
                    exprs(ci.with);
                    out_ += ")";
                }
                if (ci.predicate) {
                    out_ += " WHERE ";
                    expr(*ci.predicate);
                }
            },
            [&](const CreatePolicy& cp) {
                out_ += "CREATE POLICY ";
                ident(cp.name);
                out_ += " ON ";
                object_name(cp.table);
                if (cp.kind) {
                    out_ += *cp.kind == PolicyKind::Permissive ? " AS PERMISSIVE" : " AS RESTRICTIVE";
                }
                if (cp.command) {
                    switch (*cp.command) {
                        case PolicyCommand::All: out_ += " FOR ALL"; break;
                        case PolicyCommand::Select: out_ += " FOR SELECT"; break;
                        case PolicyCommand::Insert: out_ += " FOR INSERT"; break;
                        case PolicyCommand::Update: out_ += " FOR UPDATE"; break;
                        case PolicyCommand::Delete: out_ += " FOR DELETE"; break;
                    }
                }
                if (!cp.to.empty()) {
                    out_ += " TO ";
                    idents(cp.to);
                }
                if (cp.using_expr) {
                    out_ += " USING (";
                    expr(*cp.using_expr);
                    out_ += ")";
                }
                if (cp.with_check) {
                    out_ += " WITH CHECK (";
                    expr(*cp.with_check);
                    out_ += ")";
                }
            },
            [&](const CreateTrigger& ct) {
                out_ += "CREATE ";
                if (ct.or_replace) out_ += "OR REPLACE ";
                if (ct.or_alter) out_ += "OR ALTER ";
                if (ct.temporary) out_ += "TEMPORARY ";
                if (ct.constraint) out_ += "CONSTRAINT ";
                out_ += "TRIGGER ";
                object_name(ct.name);
                switch (ct.period) {
                    case TriggerPeriod::None: break;
                    case TriggerPeriod::Before: out_ += " BEFORE"; break;
                    case TriggerPeriod::After: out_ += " AFTER"; break;
                    case TriggerPeriod::InsteadOf: out_ += " INSTEAD OF"; break;
                    case TriggerPeriod::For: out_ += " FOR"; break;
                }
                out_ += " ";
                list(ct.events, [&](const TriggerEvent& e) {
                    switch (e.kind) {
                        case TriggerEventKind::Insert: out_ += "INSERT"; break;
                        case TriggerEventKind::Update: out_ += "UPDATE"; break;
                        case TriggerEventKind::Delete: out_ += "DELETE"; break;
                        case TriggerEventKind::Truncate: out_ += "TRUNCATE"; break;
                    }
                    if (!e.columns.empty()) {
                        out_ += " OF ";
                        idents(e.columns);
                    }
                }, " OR ");
                out_ += " ON ";
                object_name(ct.table);
                if (ct.from_table) {
                    out_ += " FROM ";
                    object_name(*ct.from_table);
                }
                for (const std::string& characteristic : ct.characteristics) {
                    out_ += " ";
                    out_ += characteristic;
                }
                if (!ct.referencing.empty()) {
                    out_ += " REFERENCING";
                    for (const TriggerReferencing& r : ct.referencing) {
                        out_ += r.new_table ? " NEW TABLE " : " OLD TABLE ";
                        if (r.as_keyword) out_ += "AS ";
                        ident(r.name);
                    }
                }
                switch (ct.for_each) {
                    case TriggerForEach::None: break;
                    case TriggerForEach::EachRow: out_ += " FOR EACH ROW"; break;
                    case TriggerForEach::EachStatement: out_ += " FOR EACH STATEMENT"; break;
                    case TriggerForEach::Row: out_ += " FOR ROW"; break;
                    case TriggerForEach::Statement: out_ += " FOR STATEMENT"; break;
                }
                if (ct.when) {
                    out_ += " WHEN ";
                    expr(*ct.when);
                }
                if (ct.execute) {
                    out_ += ct.execute_procedure ? " EXECUTE PROCEDURE " : " EXECUTE FUNCTION ";
                    expr(*ct.execute);
                } else if (ct.body) {
                    out_ += " BEGIN ";
                    for (const Statement& body_statement : *ct.body) {
                        statement(body_statement);
                        out_ += "; ";
                    }
                    out_ += "END";
                }
            },
            [&](const AlterTable& at) {
                out_ += "ALTER TABLE ";
                if_exists(at.if_exists);
                if (at.only) out_ += "ONLY ";
                object_name(at.name);
                out_ += " ";
                list(at.operations, [&](const AlterTableOperation& op) { alter_table_operation(op); });
            },
            [&](const Drop& d) {
                out_ += "DROP ";
                if (d.temporary) out_ += "TEMPORARY ";
                switch (d.object_type) {
                    case ObjectType::Table: out_ += "TABLE "; break;
                    case ObjectType::View: out_ += "VIEW "; break;
                    case ObjectType::MaterializedView: out_ += "MATERIALIZED VIEW "; break;
                    case ObjectType::Index: out_ += "INDEX "; break;
                    case ObjectType::Schema: out_ += "SCHEMA "; break;
                    case ObjectType::Trigger: out_ += "TRIGGER "; break;
                    case ObjectType::Policy: out_ += "POLICY "; break;
                    case ObjectType::Procedure: out_ += "PROCEDURE "; break;
                    case ObjectType::Function: out_ += "FUNCTION "; break;
                    case ObjectType::User: out_ += "USER "; break;
                    case ObjectType::Role: out_ += "ROLE "; break;
                    case ObjectType::Sequence: out_ += "SEQUENCE "; break;
                    case ObjectType::Type: out_ += "TYPE "; break;
                    case ObjectType::Database: out_ += "DATABASE "; break;
                }
                if_exists(d.if_exists);
                object_names(d.names);
                if (d.on_table) {
                    out_ += " ON ";
                    object_name(*d.on_table);
                }
                cascade(d.cascade);
                if (d.purge) out_ += " PURGE";
            },
            [&](const CreateUser& cu) {
                out_ += "CREATE USER ";
                if_not_exists(cu.if_not_exists);
                ident(cu.name);
                if (cu.with_keyword) out_ += " WITH";
                if (cu.password) {
                    out_ += " PASSWORD ";
                    literal(*cu.password);
                }
                if (cu.admin) out_ += *cu.admin ? " ADMIN" : " NOT ADMIN";
            },
            [&](const AlterUser& au) {
                out_ += "ALTER USER ";
                ident(au.name);
                if (au.with_keyword) out_ += " WITH";
                if (au.password) {
                    out_ += " PASSWORD ";
                    literal(*au.password);
                } else if (au.admin) {
                    out_ += *au.admin ? " ADMIN" : " NOT ADMIN";
                }
            },
            [&](const CreateRole& cr) {
                out_ += "CREATE ROLE ";
                if_not_exists(cr.if_not_exists);
                idents(cr.names);
            },
            [&](const Grant& g) {
                out_ += g.revoke ? "REVOKE " : "GRANT ";
                if (g.all) {
                    out_ += g.all_privileges ? "ALL PRIVILEGES" : "ALL";
                } else {
                    list(g.privileges, [&](const Privilege& p) {
                        out_ += p.action;
                        if (!p.columns.empty()) {
                            out_ += " ";
                            parenthesized_idents(p.columns);
                        }
                    });
                }
                if (g.on) {
                    out_ += " ON ";
                    if (g.object_kind) out_ += *g.object_kind + " ";
                    object_name(*g.on);
                }
                out_ += g.revoke ? " FROM " : " TO ";
                idents(g.grantees);
                cascade(g.cascade);
            },
            [&](const CreateProcedure& cp) {
                out_ += cp.or_replace ? "CREATE OR REPLACE PROCEDURE " : "CREATE PROCEDURE ";
                object_name(cp.name);
                if (cp.params) {
                    out_ += "(";
                    list(*cp.params, [&](const ProcedureParam& p) {
                        ident(p.name);
                        out_ += " ";
                        data_type(p.data_type);
                    });
                    out_ += ")";
                }
                out_ += " AS ";
                expr(cp.body);
            },
            [&](const Call& c) {
                out_ += "CALL ";
                function(c.function);
            },
            [&](const Attach& a) {
                out_ += a.database_keyword ? "ATTACH DATABASE " : "ATTACH ";
                expr(a.path);
                out_ += a.as_keyword ? " AS " : " ";
                ident(a.alias);
            },
            [&](const Detach& d) {
                out_ += d.database_keyword ? "DETACH DATABASE " : "DETACH ";
                ident(d.alias);
            },
            [&](const Pragma& p) {
                out_ += "PRAGMA ";
                object_name(p.name);
                if (p.value) {
                    if (p.equals) {
                        out_ += " = ";
                        expr(*p.value);
                    } else {
                        out_ += "(";
                        expr(*p.value);
                        out_ += ")";
                    }
                }
            },
            [&](const Vacuum& v) {
                out_ += "VACUUM";
                if (v.schema) {
                    out_ += " ";
                    ident(*v.schema);
                }
                if (v.into) {
                    out_ += " INTO ";
                    expr(*v.into);
                }
            },
            [&](const StartTransaction& st) {
                if (st.begin) {
                    out_ += "BEGIN";
                    switch (st.modifier) {
                        case BeginModifier::None: break;
                        case BeginModifier::Deferred: out_ += " DEFERRED"; break;
                        case BeginModifier::Immediate: out_ += " IMMEDIATE"; break;
                        case BeginModifier::Exclusive: out_ += " EXCLUSIVE"; break;
                    }
                    out_ += transaction_keyword(st.keyword);
                } else {
                    out_ += "START TRANSACTION";
                }
                if (!st.modes.empty()) {
                    out_ += " ";
                    transaction_modes(st.modes);
                }
            },
            [&](const SetTransaction& st) {
                out_ += st.session_characteristics ? "SET SESSION CHARACTERISTICS AS TRANSACTION " : "SET TRANSACTION ";
                if (st.snapshot) {
                    out_ += "SNAPSHOT ";
                    expr(*st.snapshot);
                } else {
                    transaction_modes(st.modes);
                }
            },
            [&](const Commit& c) {
                out_ += c.end ? "END" : "COMMIT";
                out_ += transaction_keyword(c.keyword);
                if (c.chain) out_ += " AND CHAIN";
            },
            [&](const Rollback& r) {
                out_ += "ROLLBACK";
                out_ += transaction_keyword(r.keyword);
                if (r.chain) out_ += " AND CHAIN";
                if (r.savepoint) {
                    out_ += r.savepoint_keyword ? " TO SAVEPOINT " : " TO ";
                    ident(*r.savepoint);
                }
            },
            [&](const Savepoint& sp) {
                out_ += "SAVEPOINT ";
                ident(sp.name);
            },
            [&](const ReleaseSavepoint& r) {
                out_ += r.savepoint_keyword ? "RELEASE SAVEPOINT " : "RELEASE ";
                ident(r.name);
            },
            [&](const Reindex& r) {
                out_ += "REINDEX";
                if (r.target) {
                    out_ += " ";
                    object_name(*r.target);
                }
            },
            [&](const RefreshMaterializedView& r) {
                out_ += "REFRESH MATERIALIZED VIEW ";
                object_name(r.name);
            },
            [&](const CreateSchema& cs) {
                out_ += "CREATE SCHEMA ";
                if_not_exists(cs.if_not_exists);
                object_name(cs.name);
            },
            [&](const Analyze& a) {
                out_ += "ANALYZE";
                if (a.table) {
                    out_ += " ";
                    object_name(*a.table);
                }
            },
            [&](const Explain& e) {
                out_ += "EXPLAIN ";
                if (e.query_plan) out_ += "QUERY PLAN ";
                if (e.analyze) out_ += "ANALYZE ";
                if (e.verbose) out_ += "VERBOSE ";
                statement(*e.statement);
            },
            [&](const Prepare& p) {
                out_ += "PREPARE ";
                ident(p.name);
                if (!p.data_types.empty()) {
                    out_ += " (";
                    list(p.data_types, [&](const DataType& t) { data_type(t); });
                    out_ += ")";
                }
                out_ += " AS ";
                statement(*p.statement);
            },
            [&](const Execute& e) {
                out_ += "EXECUTE ";
                ident(e.name);
                if (e.has_parens) {
                    out_ += "(";
                    exprs(e.params);
                    out_ += ")";
                }
            },
            [&](const Deallocate& d) {
                out_ += d.prepare_keyword ? "DEALLOCATE PREPARE " : "DEALLOCATE ";
                if (d.all) {
                    out_ += "ALL";
                } else {
                    ident(d.name);
                }
            },
            [&](const SetVariable& sv) {
                out_ += "SET ";
                if (sv.local) out_ += "LOCAL ";
                if (sv.session) out_ += "SESSION ";
                object_name(sv.name);
                out_ += sv.to_keyword ? " TO " : " = ";
                exprs(sv.values);
            },
            [&](const Show& sh) {
                out_ += "SHOW ";
                list(sh.words, [&](const Ident& w) { ident(w); }, " ");
            },
        },
        s.node);
}

}  // namespace detail

std::string to_sql(const Statement& statement) { return detail::print(&detail::Printer::statement, statement); }

std::string to_sql(const Assignment& assignment) { return detail::print(&detail::Printer::assignment, assignment); }

}  // namespace rerazuder::query::sql
