#pragma once

#include <string>

#include "query/src/parser/ast.h"

// Prints syntax-tree nodes back as SQL text. Conventions: keywords and known
// type names in capitals; identifiers, function names and numbers as written
// (quoted identifiers keep their quotes); one blank around binary operators
// and after commas ("a + b", "f(a, b)"); type arguments without blanks
// ("NUMERIC(10,4)"); parentheses only where the tree has them. Parsing the
// printed text gives a tree that prints the same text again.
namespace rerazuder::query::sql {

std::string to_sql(const Statement& statement);
std::string to_sql(const Query& query);
std::string to_sql(const SetExpr& body);
std::string to_sql(const Select& select);
std::string to_sql(const Expr& expr);
std::string to_sql(const Ident& ident);
std::string to_sql(const ObjectName& name);
std::string to_sql(const Literal& literal);
std::string to_sql(const DataType& type);
std::string to_sql(const TableFactor& relation);
std::string to_sql(const FunctionArg& arg);
std::string to_sql(const SelectItem& item);
std::string to_sql(const OrderByExpr& order);
std::string to_sql(const Assignment& assignment);
std::string to_sql(const ColumnDef& column);
std::string to_sql(const ColumnOption& option);
std::string to_sql(const TableConstraint& constraint);
std::string to_sql(const AlterTableOperation& operation);
std::string to_sql(const AlterColumnOperation& operation);
std::string to_sql(BinaryOperator op);
std::string to_sql(UnaryOperator op);

}  // namespace rerazuder::query::sql
