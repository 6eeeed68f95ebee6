/*
 * Turns expressions, and the names, literals, types and window clauses inside them, back into SQL
 * text. Printer::expr picks a branch by node type and recurses into the children, with all output
 * appended in source order to the one buffer out_. No parentheses are added for precedence: the
 * text keeps its meaning only because grouping is a Nested node in the tree. The operator
 * spellings are plain functions that return strings, while the free functions at the end print one
 * node through detail::print.
 */
#include "query/src/parser/printer.h"
#include "query/src/parser/printer_internal.h"
#include "query/src/parser/quoting.h"

namespace rerazuder::query::sql {

namespace {


}  // namespace

// Each operator has one fixed spelling, so NotEq comes out as "<>" whatever the source had. Eq and
// DoubleEq are separate values so that "=" and "==" both survive printing.
std::string to_sql(BinaryOperator op) {
    switch (op) {
        case BinaryOperator::Plus: return "+";
        case BinaryOperator::Minus: return "-";
        case BinaryOperator::Multiply: return "*";
        case BinaryOperator::Divide: return "/";
        case BinaryOperator::Modulo: return "%";
        case BinaryOperator::StringConcat: return "||";
        case BinaryOperator::Gt: return ">";
        case BinaryOperator::Lt: return "<";
        case BinaryOperator::GtEq: return ">=";
        case BinaryOperator::LtEq: return "<=";
        case BinaryOperator::Eq: return "=";
        case BinaryOperator::DoubleEq: return "==";
        case BinaryOperator::NotEq: return "<>";
        case BinaryOperator::Spaceship: return "<=>";
        case BinaryOperator::And: return "AND";
        case BinaryOperator::Or: return "OR";
        case BinaryOperator::Xor: return "XOR";
        case BinaryOperator::BitwiseOr: return "|";
        case BinaryOperator::BitwiseAnd: return "&";
        case BinaryOperator::BitwiseXor: return "^";
        case BinaryOperator::ShiftLeft: return "<<";
        case BinaryOperator::ShiftRight: return ">>";
        case BinaryOperator::Arrow: return "->";
        case BinaryOperator::LongArrow: return "->>";
        case BinaryOperator::HashArrow: return "#>";
        case BinaryOperator::HashLongArrow: return "#>>";
        case BinaryOperator::AtArrow: return "@>";
        case BinaryOperator::ArrowAt: return "<@";
        case BinaryOperator::RegexMatch: return "~";
        case BinaryOperator::RegexIMatch: return "~*";
        case BinaryOperator::RegexNotMatch: return "!~";
        case BinaryOperator::RegexNotIMatch: return "!~*";
    }
    // Reached only for a value outside the enumerators above; a new operator needs its own case or
    // it prints as "?".
    return "?";
}

// Returns the bare operator without a blank. The caller has to add one after NOT, which would
// otherwise run into its operand.
std::string to_sql(UnaryOperator op) {
    switch (op) {
        case UnaryOperator::Plus: return "+";
        case UnaryOperator::Minus: return "-";
        case UnaryOperator::Not: return "NOT";
        case UnaryOperator::BitwiseNot: return "~";
    }
    return "?";
}

namespace detail {

// A quote of 0 marks an unquoted name, which is written exactly as stored. Otherwise the field
// holds the quote character itself, and append_quoted puts it back around the value.
void Printer::ident(const Ident& id) {
    if (id.quote == 0) {
        out_ += id.value;
    } else {
        append_quoted(out_, id.value, id.quote);
    }
}

void Printer::object_name(const ObjectName& name) {
    // Each part is quoted by itself and the dots go between parts, so a dot inside a quoted part
    // stays within its quotes.
    list(name.parts, [&](const Ident& id) { ident(id); }, ".");
}

// The value is held without its prefix and quotes, so the kind decides what is put around it.
// Numbers and placeholders have neither and go out unchanged.
void Printer::literal(const Literal& lit) {
    switch (lit.kind) {
        case LiteralKind::Number:
        case LiteralKind::Placeholder: out_ += lit.value; break;
        case LiteralKind::SingleQuoted: append_quoted(out_, lit.value, '\''); break;
        case LiteralKind::EscapedString:
            // The E form has its own escaping helper, which is given only the content, so both
            // quotes are written here. In the other quoted forms append_quoted writes them.
            out_ += "E'";
            append_escaped_e_string(out_, lit.value);
            out_ += "'";
            break;
        case LiteralKind::NationalString:
            out_ += "N";
            append_quoted(out_, lit.value, '\'');
            break;
        case LiteralKind::HexString:
            out_ += "X";
            append_quoted(out_, lit.value, '\'');
            break;
        case LiteralKind::UnicodeString:
            out_ += "U&";
            append_quoted(out_, lit.value, '\'');
            break;
        case LiteralKind::ByteString:
            out_ += "B";
            append_quoted(out_, lit.value, '\'');
            break;
        case LiteralKind::DollarQuoted:
            // Nothing is escaped in this form, so the value must not contain its own closing
            // delimiter. An empty tag gives "$$" on both sides.
            out_ += "$" + lit.tag + "$" + lit.value + "$" + lit.tag + "$";
            break;
        // The truth value comes from the boolean field; value is not read for this kind.
        case LiteralKind::Boolean: out_ += lit.boolean ? "TRUE" : "FALSE"; break;
        case LiteralKind::Null: out_ += "NULL"; break;
    }
}

// Named types print name, arguments and suffix in the order the type parser reads them. The name
// already holds its capitals or quotes from parsing and must not be quoted again here.
void Printer::data_type(const DataType& type) {
    switch (type.kind) {
        case DataTypeKind::Named:
            out_ += type.name;
            // Tests the flag and not the argument list, so a type written with empty parentheses
            // keeps them. Arguments are joined by a bare comma: "10" and "4" give "(10,4)".
            if (type.has_parens) {
                out_ += "(";
                list(type.args, [&](const std::string& a) { out_ += a; }, ",");
                out_ += ")";
            }
            if (!type.suffix.empty()) {
                out_ += " ";
                out_ += type.suffix;
            }
            break;
        case DataTypeKind::Array:
            // The element goes first because the outermost Array node stands for the last bracket
            // pair. An unsized Array around one of size 3 over INT prints INT, then [3], then [].
            data_type(**type.element);
            out_ += "[" + type.array_size + "]";
            break;
        case DataTypeKind::AngleArray:
            out_ += "ARRAY<";
            data_type(**type.element);
            out_ += ">";
            break;
        case DataTypeKind::Enumeration:
            out_ += "ENUM(";
            // Members are stored without quotes and get them back here. Their numeric values are
            // not in the tree, so 'a' = 1 prints as 'a'.
            list(type.members, [&](const std::string& m) { append_quoted(out_, m, '\''); });
            out_ += ")";
            break;
    }
}

// Both settings have three states. Unset prints nothing, so an ordering without a direction does
// not turn into an explicit ASC.
void Printer::sort_order(const std::optional<bool>& asc, const std::optional<bool>& nulls_first) {
    if (asc) {
        out_ += *asc ? " ASC" : " DESC";
    }
    if (nulls_first) {
        out_ += *nulls_first ? " NULLS FIRST" : " NULLS LAST";
    }
}

void Printer::order_by_expr(const OrderByExpr& o) {
    expr(o.expr);
    sort_order(o.asc, o.nulls_first);
}

// op is read only when there is a name; for a positional argument it has no effect.
void Printer::function_arg(const FunctionArg& arg) {
    if (arg.name) {
        ident(*arg.name);
        switch (arg.op) {
            case NamedArgOperator::RightArrow: out_ += " => "; break;
            case NamedArgOperator::Assignment: out_ += " := "; break;
            case NamedArgOperator::Equals: out_ += " = "; break;
        }
    }
    expr(*arg.value);
}

void Printer::frame_bound(const FrameBound& bound) {
    if (bound.kind == FrameBoundKind::CurrentRow) {
        out_ += "CURRENT ROW";
        return;
    }
    // A missing offset is how UNBOUNDED is represented. Preceding with offset 3 gives "3
    // PRECEDING", and without an offset "UNBOUNDED PRECEDING". For CurrentRow the offset is not
    // looked at.
    if (bound.offset) {
        expr(*bound.offset);
    } else {
        out_ += "UNBOUNDED";
    }
    out_ += bound.kind == FrameBoundKind::Preceding ? " PRECEDING" : " FOLLOWING";
}

void Printer::window_spec(const WindowSpec& spec) {
    out_ += "(";
    bool space = false;
    // Writes a blank before every clause but the first: the first call only sets the flag. Any
    // clause may be absent, so none can know by itself whether it comes first. With no clause at
    // all the result is "()".
    auto sep = [&] {
        if (space) {
            out_ += " ";
        }
        space = true;
    };
    if (spec.base) {
        sep();
        ident(*spec.base);
    }
    if (!spec.partition_by.empty()) {
        sep();
        out_ += "PARTITION BY ";
        exprs(spec.partition_by);
    }
    if (!spec.order_by.empty()) {
        sep();
        out_ += "ORDER BY ";
        order_by_list(spec.order_by);
    }
    if (spec.frame) {
        sep();
        const WindowFrame& f = *spec.frame;
        out_ += f.units == FrameUnits::Rows ? "ROWS " : (f.units == FrameUnits::Range ? "RANGE " : "GROUPS ");
        // Without an end bound the short form is printed, such as "ROWS UNBOUNDED PRECEDING"; an
        // end bound needs BETWEEN and AND around the pair.
        if (f.end) {
            out_ += "BETWEEN ";
            frame_bound(f.start);
            out_ += " AND ";
            frame_bound(*f.end);
        } else {
            frame_bound(f.start);
        }
    }
    out_ += ")";
}

void Printer::function(const Function& f) {
    object_name(f.name);
    // Covers names used without parentheses, such as CURRENT_DATE. The return skips everything
    // else, so arguments, FILTER and OVER are printed only when has_parens is set.
    if (!f.has_parens) {
        return;
    }
    out_ += "(";
    if (f.distinct) {
        out_ += "DISTINCT ";
    }
    function_args(f.args);
    // This ordering belongs to the arguments and stays inside the parentheses, as in string_agg(x,
    // ',' ORDER BY y). The within_group ordering is a clause of its own after them.
    if (!f.order_by.empty()) {
        out_ += " ORDER BY ";
        order_by_list(f.order_by);
    }
    out_ += ")";
    if (!f.within_group.empty()) {
        out_ += " WITHIN GROUP (ORDER BY ";
        order_by_list(f.within_group);
        out_ += ")";
    }
    if (f.filter) {
        out_ += " FILTER (WHERE ";
        expr(**f.filter);
        out_ += ")";
    }
    if (f.over) {
        out_ += " OVER ";
        // An inline specification prints in parentheses, a named window as the bare name. If both
        // were set, the specification would win.
        if (f.over->spec) {
            window_spec(**f.over->spec);
        } else if (f.over->name) {
            ident(*f.over->name);
        }
    }
}

// There is no catch-all branch, and std::visit must cover every alternative of e.node, so a new
// node type needs its own lambda here. Whoever builds or rewrites a tree must insert Nested where
// grouping matters: a Multiply whose left side is a bare Plus prints "a + b * c", which reads back
// as a different expression.
void Printer::expr(const Expr& e) {
    std::visit(
        Overloaded{
            [&](const Identifier& id) { ident(id); },
            [&](const CompoundIdentifier& c) { list(c.parts, [&](const Ident& id) { ident(id); }, "."); },
            [&](const Literal& lit) { literal(lit); },
            [&](const TypedString& t) {
                data_type(t.type);
                out_ += " ";
                literal(t.value);
            },
            [&](const Interval& i) {
                out_ += "INTERVAL ";
                expr(*i.value);
                // The unit may be empty, as when it stands inside the string: INTERVAL '1 day'.
                if (!i.unit.empty()) {
                    out_ += " " + i.unit;
                }
            },
            [&](const UnaryOp& u) {
                if (u.op == UnaryOperator::Not) {
                    out_ += "NOT ";
                    expr(*u.expr);
                    return;
                }
                out_ += to_sql(u.op);
                // The operand is printed first and its first character checked afterwards, because
                // that character may come from a node several levels down. For a minus over a
                // minus over a, the text "--a" has start at the second sign, and the inserted
                // blank makes it "- -a".
                const std::size_t start = out_.size();
                expr(*u.expr);
                // "--" would start a comment: keep a blank between two minus signs.
                if (u.op == UnaryOperator::Minus && out_.size() > start && out_[start] == '-') {
                    out_.insert(start, " ");
                }
            },
            [&](const BinaryOp& b) {
                expr(*b.left);
                // The blanks matter for more than looks: subtracting a negated value gives "a -
                // -b" and not the start of a comment.
                out_ += " " + to_sql(b.op) + " ";
                expr(*b.right);
            },
            [&](const Nested& n) {
                out_ += "(";
                expr(*n.expr);
                out_ += ")";
            },
            [&](const IsTest& t) {
                expr(*t.expr);
                out_ += t.negated ? " IS NOT " : " IS ";
                switch (t.kind) {
                    case IsKind::Null: out_ += "NULL"; break;
                    case IsKind::True: out_ += "TRUE"; break;
                    case IsKind::False: out_ += "FALSE"; break;
                    case IsKind::Unknown: out_ += "UNKNOWN"; break;
                }
            },
            [&](const IsDistinctFrom& d) {
                expr(*d.left);
                out_ += d.negated ? " IS NOT DISTINCT FROM " : " IS DISTINCT FROM ";
                expr(*d.right);
            },
            [&](const InList& in) {
                expr(*in.expr);
                out_ += in.negated ? " NOT IN (" : " IN (";
                exprs(in.list);
                out_ += ")";
            },
            [&](const InSubquery& in) {
                expr(*in.expr);
                out_ += in.negated ? " NOT IN (" : " IN (";
                // The parentheses belong to this branch, as the subquery is held as a query and
                // not as a Subquery expression.
                query(*in.subquery);
                out_ += ")";
            },
            [&](const Between& b) {
                expr(*b.expr);
                out_ += b.negated ? " NOT BETWEEN " : " BETWEEN ";
                expr(*b.low);
                // This AND is the same word as the logical operator. An upper bound that is itself
                // a logical AND must therefore be Nested, or its right half would read as a
                // condition outside the BETWEEN.
                out_ += " AND ";
                expr(*b.high);
            },
            [&](const Like& l) {
                expr(*l.expr);
                // NOT goes between the operand and the keyword, as in "x NOT LIKE 'a%'", for all
                // the kinds below.
                out_ += l.negated ? " NOT " : " ";
                switch (l.kind) {
                    case LikeKind::Like: out_ += "LIKE "; break;
                    case LikeKind::ILike: out_ += "ILIKE "; break;
                    case LikeKind::Glob: out_ += "GLOB "; break;
                    case LikeKind::Regexp: out_ += "REGEXP "; break;
                    case LikeKind::SimilarTo: out_ += "SIMILAR TO "; break;
                    case LikeKind::Match: out_ += "MATCH "; break;
                }
                expr(*l.pattern);
                if (l.escape) {
                    out_ += " ESCAPE ";
                    expr(**l.escape);
                }
            },
            [&](const Case& c) {
                // Every piece ends with its own blank, so END can follow directly whether or not
                // there is an ELSE: "CASE WHEN a THEN 1 ELSE 2 END".
                out_ += "CASE ";
                if (c.operand) {
                    expr(**c.operand);
                    out_ += " ";
                }
                for (const CaseWhen& w : c.whens) {
                    out_ += "WHEN ";
                    expr(w.condition);
                    out_ += " THEN ";
                    expr(w.result);
                    out_ += " ";
                }
                if (c.else_result) {
                    out_ += "ELSE ";
                    expr(**c.else_result);
                    out_ += " ";
                }
                out_ += "END";
            },
            [&](const Cast& c) {
                // The two colons bind tightly, so a compound operand has to be Nested: a bare a +
                // b would print as "a + b::INT", which casts only b. The CAST and TRY_CAST forms
                // enclose the operand and do not have this limit.
                if (c.kind == CastKind::DoubleColon) {
                    expr(*c.expr);
                    out_ += "::";
                    data_type(c.type);
                    return;
                }
                out_ += c.kind == CastKind::Cast ? "CAST(" : "TRY_CAST(";
                expr(*c.expr);
                out_ += " AS ";
                data_type(c.type);
                out_ += ")";
            },
            [&](const Extract& x) {
                out_ += "EXTRACT(" + x.field + " FROM ";
                expr(*x.expr);
                out_ += ")";
            },
            [&](const Substring& s) {
                out_ += "SUBSTRING(";
                expr(*s.expr);
                // The two parts are independent, so the FROM part, the FOR part, both or neither
                // may appear.
                if (s.from) {
                    out_ += " FROM ";
                    expr(**s.from);
                }
                if (s.for_length) {
                    out_ += " FOR ";
                    expr(**s.for_length);
                }
                out_ += ")";
            },
            [&](const Trim& t) {
                out_ += "TRIM(";
                switch (t.where) {
                    case TrimWhere::None: break;
                    case TrimWhere::Both: out_ += "BOTH "; break;
                    case TrimWhere::Leading: out_ += "LEADING "; break;
                    case TrimWhere::Trailing: out_ += "TRAILING "; break;
                }
                // FROM is needed as soon as something stands before the source string. With what
                // alone this gives "TRIM('x' FROM s)", with Both alone "TRIM(BOTH FROM s)", and
                // with neither "TRIM(s)".
                if (t.what) {
                    expr(**t.what);
                    out_ += " FROM ";
                } else if (t.where != TrimWhere::None) {
                    out_ += "FROM ";
                }
                expr(*t.expr);
                out_ += ")";
            },
            [&](const Position& p) {
                out_ += "POSITION(";
                expr(*p.needle);
                out_ += " IN ";
                expr(*p.haystack);
                out_ += ")";
            },
            [&](const Function& f) { function(f); },
            [&](const Exists& x) {
                out_ += x.negated ? "NOT EXISTS (" : "EXISTS (";
                query(*x.subquery);
                out_ += ")";
            },
            [&](const Subquery& s) {
                out_ += "(";
                query(*s.query);
                out_ += ")";
            },
            [&](const QuantifiedComparison& q) {
                expr(*q.left);
                out_ += " " + to_sql(q.op) + " ";
                out_ += q.quantifier == Quantifier::Any ? "ANY(" : (q.quantifier == Quantifier::All ? "ALL(" : "SOME(");
                // The Subquery branch of this visitor writes parentheses of its own. Printing the
                // inner query directly avoids a doubled pair, "ANY((SELECT ...))"; other operands,
                // such as an array, go through expr.
                if (const auto* sub = q.right->as<Subquery>()) {
                    query(*sub->query);
                } else {
                    expr(*q.right);
                }
                out_ += ")";
            },
            [&](const Array& a) {
                // Keeps the two spellings apart, with and without the ARRAY keyword.
                out_ += a.keyword ? "ARRAY[" : "[";
                exprs(a.elements);
                out_ += "]";
            },
            [&](const Subscript& s) {
                // Repeated subscripts nest to the left: in a[1][2] the outer node holds index 2
                // and its expr is a[1], so recursing first gives the right order.
                expr(*s.expr);
                out_ += "[";
                expr(*s.index);
                out_ += "]";
            },
            [&](const Tuple& t) {
                out_ += "(";
                exprs(t.elements);
                out_ += ")";
            },
            [&](const Collate& c) {
                expr(*c.expr);
                out_ += " COLLATE ";
                object_name(c.collation);
            },
            [&](const Wildcard&) { out_ += "*"; },
            [&](const QualifiedWildcard& q) {
                object_name(q.qualifier);
                out_ += ".*";
            },
        },
        e.node);
}

}  // namespace detail

// The overloads from here on start the same Printer members that the code above calls on nested
// nodes, so a fragment printed alone is formatted as it is inside a larger statement.
std::string to_sql(const Expr& expr) { return detail::print(&detail::Printer::expr, expr); }

std::string to_sql(const Ident& ident) { return detail::print(&detail::Printer::ident, ident); }

std::string to_sql(const ObjectName& name) { return detail::print(&detail::Printer::object_name, name); }

std::string to_sql(const Literal& literal) { return detail::print(&detail::Printer::literal, literal); }

std::string to_sql(const DataType& type) { return detail::print(&detail::Printer::data_type, type); }

std::string to_sql(const FunctionArg& arg) { return detail::print(&detail::Printer::function_arg, arg); }

std::string to_sql(const OrderByExpr& order) { return detail::print(&detail::Printer::order_by_expr, order); }

}  // namespace rerazuder::query::sql
