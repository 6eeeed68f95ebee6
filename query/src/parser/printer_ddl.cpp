/*
 * Appends the SQL text of column definitions, table constraints and ALTER TABLE operations to the
 * printer's shared buffer out_. An operation calls down to a column or constraint, which calls
 * down to options, references and index columns, and the expressions, names and types inside them
 * go to the general Printer members. Blanks are placed by hand: a part that may be absent brings
 * its own blank, so leaving it out leaves no gap. The kind of a node decides which of its optional
 * fields are read, and those are mostly dereferenced without a test. The free functions at the end
 * print a single node on its own.
 */
#include <array>

#include "query/src/parser/printer.h"
#include "query/src/parser/printer_internal.h"
#include "query/src/parser/token.h"

namespace rerazuder::query::sql {

namespace {

// Index methods the printer writes in capitals.
constexpr std::array<std::string_view, 7> kBuiltinIndexMethods = {"BTREE", "HASH", "GIST", "SPGIST",
                                                                  "GIN",   "BRIN", "BLOOM"};

const char* referential_action(ReferentialAction a) {
    switch (a) {
        case ReferentialAction::NoAction: return "NO ACTION";
        case ReferentialAction::Restrict: return "RESTRICT";
        case ReferentialAction::Cascade: return "CASCADE";
        case ReferentialAction::SetNull: return "SET NULL";
        case ReferentialAction::SetDefault: return "SET DEFAULT";
    }
    // Reached only for a value outside the listed enumerators; each listed one returns from the
    // switch.
    return "";
}

}  // namespace

namespace detail {

// The words carry their leading blank, so None adds nothing and callers need no test.
void Printer::cascade(CascadeOption option) {
    switch (option) {
        case CascadeOption::None: break;
        case CascadeOption::Cascade: out_ += " CASCADE"; break;
        case CascadeOption::Restrict: out_ += " RESTRICT"; break;
    }
}

// enforced has three states: unset prints nothing, which keeps a constraint that did not mention
// it apart from one that says ENFORCED.
void Printer::check(const Expr& e, const std::optional<bool>& enforced) {
    out_ += "CHECK (";
    expr(e);
    out_ += ")";
    if (enforced) {
        out_ += *enforced ? " ENFORCED" : " NOT ENFORCED";
    }
}

// Only an unquoted name is matched against the list, and the list's spelling is what gets written,
// so btree comes out as BTREE. A quoted name, or one not in the list, goes through ident and keeps
// its form.
void Printer::index_method(const Ident& method) {
    if (method.quote == 0) {
        for (std::string_view builtin : kBuiltinIndexMethods) {
            if (iequals(method.value, builtin)) {
                out_ += builtin;
                return;
            }
        }
    }
    ident(method);
}

// The order is fixed: ON DELETE comes before ON UPDATE, since the node holds the two actions in
// separate fields and not the order in which they were written. Without columns the parentheses
// are left out altogether.
void Printer::references(const References& r) {
    out_ += "REFERENCES ";
    object_name(r.table);
    if (!r.columns.empty()) {
        out_ += " ";
        parenthesized_idents(r.columns);
    }
    if (r.on_delete) {
        out_ += " ON DELETE ";
        out_ += referential_action(*r.on_delete);
    }
    if (r.on_update) {
        out_ += " ON UPDATE ";
        out_ += referential_action(*r.on_update);
    }
}

// The parentheses are written even for an empty list. Entries are full expressions, each followed
// by its own optional direction and NULLS placement.
void Printer::index_columns(const std::vector<IndexColumn>& columns) {
    out_ += "(";
    list(columns, [&](const IndexColumn& c) {
        expr(c.expr);
        sort_order(c.asc, c.nulls_first);
    });
    out_ += ")";
}

// The kind must agree with the filled fields: Default, Check and OnUpdate need expr, References
// needs references, and so on, because these are dereferenced unchecked. A new kind needs a case
// here, or it prints nothing.
void Printer::column_option(const ColumnOption& o) {
    if (o.constraint_name) {
        out_ += "CONSTRAINT ";
        ident(*o.constraint_name);
        out_ += " ";
    }
    switch (o.kind) {
        case ColumnOptionKind::Null: out_ += "NULL"; break;
        case ColumnOptionKind::NotNull: out_ += "NOT NULL"; break;
        case ColumnOptionKind::Default:
            out_ += "DEFAULT ";
            expr(*o.expr);
            break;
        case ColumnOptionKind::PrimaryKey:
            out_ += "PRIMARY KEY";
            // A key option holds a direction only, so no NULLS placement is passed.
            sort_order(o.asc, std::nullopt);
            break;
        case ColumnOptionKind::Unique: out_ += "UNIQUE"; break;
        case ColumnOptionKind::References: references(*o.references); break;
        case ColumnOptionKind::Check: check(*o.expr, o.enforced); break;
        case ColumnOptionKind::Collate:
            out_ += "COLLATE ";
            object_name(*o.collation);
            break;
        case ColumnOptionKind::CharacterSet:
            out_ += "CHARACTER SET ";
            object_name(*o.character_set);
            break;
        case ColumnOptionKind::Comment:
            out_ += "COMMENT ";
            literal(*o.comment);
            break;
        case ColumnOptionKind::OnUpdate:
            out_ += "ON UPDATE ";
            expr(*o.expr);
            break;
        case ColumnOptionKind::Generated:
            // With generated_as "ALWAYS", the expression a + b and stored true, this case writes
            // "GENERATED ALWAYS AS (a + b) STORED". With generated_as empty it starts at "AS (".
            if (!o.generated_as.empty()) {
                out_ += "GENERATED " + o.generated_as + " ";
            }
            // A missing expression is what marks an identity column. The break leaves the whole
            // switch, so the dereference below is not reached.
            if (!o.expr) {
                out_ += "AS IDENTITY";
                break;
            }
            out_ += "AS (";
            expr(*o.expr);
            out_ += ")";
            if (o.stored) {
                out_ += *o.stored ? " STORED" : " VIRTUAL";
            }
            break;
        case ColumnOptionKind::DialectSpecific:
            // The tokens are written as stored, in order, with one blank between them.
            list(o.tokens, [&](const std::string& t) { out_ += t; }, " ");
            break;
    }
}

void Printer::column_def(const ColumnDef& c) {
    ident(c.name);
    // The type is optional. The blank goes in front of the type and of each option, so a column
    // with only a name prints without a trailing blank.
    if (c.data_type) {
        out_ += " ";
        data_type(*c.data_type);
    }
    for (const ColumnOption& o : c.options) {
        out_ += " ";
        column_option(o);
    }
}

void Printer::table_constraint(const TableConstraint& c) {
    if (c.name) {
        out_ += "CONSTRAINT ";
        ident(*c.name);
        out_ += " ";
    }
    // Shared head of the index-like constraints: word, optional KEY or INDEX, optional name,
    // optional method, then the columns. For UNIQUE with index_keyword and key_keyword set, name
    // k, method btree and column a, it writes "UNIQUE KEY k USING BTREE (a)".
    auto index_head = [&](const char* word) {
        out_ += word;
        if (c.index_keyword) {
            out_ += c.key_keyword ? " KEY" : " INDEX";
        }
        if (c.index_name) {
            out_ += " ";
            ident(*c.index_name);
        }
        if (c.using_method) {
            out_ += " USING ";
            index_method(*c.using_method);
        }
        out_ += " ";
        index_columns(c.columns);
    };
    switch (c.kind) {
        case TableConstraintKind::PrimaryKey:
            out_ += "PRIMARY KEY ";
            index_columns(c.columns);
            break;
        case TableConstraintKind::Unique: index_head("UNIQUE"); break;
        case TableConstraintKind::ForeignKey:
            out_ += "FOREIGN KEY ";
            index_columns(c.columns);
            out_ += " ";
            references(*c.references);
            break;
        case TableConstraintKind::Check: check(*c.check, c.enforced); break;
        // The leading word is itself KEY or INDEX here, so index_keyword has to be unset, or
        // index_head would write the word a second time.
        case TableConstraintKind::Index: index_head(c.key_keyword ? "KEY" : "INDEX"); break;
        case TableConstraintKind::FullText: index_head("FULLTEXT"); break;
        case TableConstraintKind::Spatial: index_head("SPATIAL"); break;
    }
}

void Printer::alter_column_operation(const AlterColumnOperation& op) {
    switch (op.kind) {
        case AlterColumnOpKind::SetNotNull: out_ += "SET NOT NULL"; break;
        case AlterColumnOpKind::DropNotNull: out_ += "DROP NOT NULL"; break;
        case AlterColumnOpKind::SetDefault:
            out_ += "SET DEFAULT ";
            expr(*op.expr);
            break;
        case AlterColumnOpKind::DropDefault: out_ += "DROP DEFAULT"; break;
        case AlterColumnOpKind::SetDataType:
            // Both spellings mean the same change; the flag keeps the one that was used.
            out_ += op.set_data_keywords ? "SET DATA TYPE " : "TYPE ";
            data_type(*op.data_type);
            if (op.expr) {
                out_ += " USING ";
                expr(*op.expr);
            }
            break;
        case AlterColumnOpKind::AddGenerated:
            out_ += "ADD GENERATED ";
            // generated_as is stored without a trailing blank, so one is added only when there is
            // text.
            if (!op.generated_as.empty()) {
                out_ += op.generated_as + " ";
            }
            out_ += "AS IDENTITY";
            break;
    }
}

// names is read by position with at(), which throws std::out_of_range if the list is too short for
// the operation. The optional nodes are dereferenced unchecked, so whoever builds an operation
// must fill those its kind uses.
void Printer::alter_table_operation(const AlterTableOperation& op) {
    switch (op.kind) {
        case AlterTableOpKind::AddColumn:
            out_ += "ADD ";
            if (op.column_keyword) out_ += "COLUMN ";
            // Nothing is written between this call and the column, so the blank after the words
            // has to come from the helper.
            if_not_exists(op.if_not_exists);
            column_def(*op.column_def);
            break;
        case AlterTableOpKind::AddConstraint:
            out_ += "ADD ";
            table_constraint(*op.constraint);
            break;
        case AlterTableOpKind::DropColumn:
            out_ += "DROP ";
            if (op.column_keyword) out_ += "COLUMN ";
            if_exists(op.if_exists);
            // Dropping columns prints the whole list of names, while the other operations use
            // fixed positions.
            idents(op.names);
            cascade(op.cascade);
            break;
        case AlterTableOpKind::DropConstraint:
            out_ += "DROP CONSTRAINT ";
            if_exists(op.if_exists);
            ident(op.names.at(0));
            cascade(op.cascade);
            break;
        case AlterTableOpKind::DropIndex:
            out_ += "DROP INDEX ";
            ident(op.names.at(0));
            break;
        case AlterTableOpKind::RenameColumn:
            out_ += op.column_keyword ? "RENAME COLUMN " : "RENAME ";
            // Position 0 holds the old name and position 1 the new one.
            ident(op.names.at(0));
            out_ += " TO ";
            ident(op.names.at(1));
            break;
        case AlterTableOpKind::RenameTable:
            out_ += "RENAME TO ";
            object_name(*op.new_table_name);
            break;
        case AlterTableOpKind::AlterColumn:
            out_ += op.column_keyword ? "ALTER COLUMN " : "ALTER ";
            ident(op.names.at(0));
            out_ += " ";
            alter_column_operation(*op.alter_column);
            break;
        case AlterTableOpKind::EnableRowLevelSecurity: out_ += "ENABLE ROW LEVEL SECURITY"; break;
        case AlterTableOpKind::DisableRowLevelSecurity: out_ += "DISABLE ROW LEVEL SECURITY"; break;
        case AlterTableOpKind::OwnerTo:
            out_ += "OWNER TO ";
            ident(op.names.at(0));
            break;
    }
}

}  // namespace detail

// This and the overloads below pass a Printer member and a node to detail::print, so the fragment
// comes out without the ALTER TABLE or CREATE TABLE text around it.
std::string to_sql(const ColumnDef& column) { return detail::print(&detail::Printer::column_def, column); }

std::string to_sql(const ColumnOption& option) { return detail::print(&detail::Printer::column_option, option); }

std::string to_sql(const TableConstraint& constraint) {
    return detail::print(&detail::Printer::table_constraint, constraint);
}

std::string to_sql(const AlterTableOperation& operation) {
    return detail::print(&detail::Printer::alter_table_operation, operation);
}

std::string to_sql(const AlterColumnOperation& operation) {
    return detail::print(&detail::Printer::alter_column_operation, operation);
}

}  // namespace rerazuder::query::sql
