#include "query/src/modules/rtree_rects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <iterator>
#include <limits>
#include <utility>

#include "query/src/arrow/engine_to_arrow.h"
#include "query/src/modules/external_rows.h"
#include "query/src/modules/filter_helpers.h"
#include "query/src/modules/scan_finish.h"

namespace rerazuder::query::external {

namespace {

constexpr std::string_view kName = "rtree_rects";
constexpr std::array<std::string_view, 4> kBoundNames = {"min_x", "max_x", "min_y", "max_y"};
constexpr std::array<std::string_view, 4> kQueryNames = {"query_min_x", "query_max_x", "query_min_y",
                                                          "query_max_y"};
constexpr double kInfinity = std::numeric_limits<double>::infinity();

core::ColumnDef rect_column(std::uint16_t id, std::string_view name) {
    return id == 1 ? module_column(id, std::string(name), core::TypeKind::Int64, core::ColumnFlags::kPrimaryKey)
                   : module_column(id, std::string(name), core::TypeKind::Float64, core::ColumnFlags::kNullable);
}

// The row's bounds from cells 2 to 5 (an Int64 read as a double); none when
// one is missing or of another kind.
std::optional<QueryRectangle> row_rectangle(const ExternalRow& row) {
    std::array<double, 4> bounds{};
    for (std::uint16_t i = 0; i < 4; ++i) {
        const auto cell = row.find(static_cast<std::uint16_t>(i + 2));
        if (cell == row.end()) return std::nullopt;
        const core::Value& value = cell->second;
        if (value.kind() == core::ValueKind::Float64) {
            bounds[i] = value.as_float64();
        } else if (value.kind() == core::ValueKind::Int64) {
            bounds[i] = static_cast<double>(value.as_int64());
        } else {
            return std::nullopt;
        }
    }
    return QueryRectangle{.min_x = bounds[0], .max_x = bounds[1], .min_y = bounds[2], .max_y = bounds[3]};
}

bool finite(const QueryRectangle& r) {
    return std::isfinite(r.min_x) && std::isfinite(r.max_x) && std::isfinite(r.min_y) && std::isfinite(r.max_y);
}

bool intersects(const QueryRectangle& row, const QueryRectangle& query) {
    return row.max_x >= query.min_x && row.min_x <= query.max_x && row.max_y >= query.min_y &&
           row.min_y <= query.max_y;
}

using KeyList = std::vector<std::pair<double, std::uint32_t>>;
using Positions = std::vector<std::uint32_t>;

struct Checkpoint {
    const core::CancellationScope* scope;
    std::uint64_t counter = 0;
    QueryResult<void> next() { return scan_checkpoint(scope, counter++); }
};

class RTreeRectsExternalTable final : public ExternalTable {
public:
    RTreeRectsExternalTable(core::Schema declared, std::vector<ExternalRow> rows, arrow::SchemaRef schema)
        : declared_(std::move(declared)), rows_(std::move(rows)), schema_(std::move(schema)) {
        for (std::uint32_t p = 0; p < rows_.size(); ++p) {
            const std::optional<QueryRectangle> rect = row_rectangle(rows_[p]);
            if (!rect || !finite(*rect)) continue;
            indexed_.push_back(p);
            by_min_x_.emplace_back(rect->min_x, p);
            by_max_x_.emplace_back(rect->max_x, p);
            by_min_y_.emplace_back(rect->min_y, p);
            by_max_y_.emplace_back(rect->max_y, p);
        }
        for (KeyList* list : {&by_min_x_, &by_max_x_, &by_min_y_, &by_max_y_}) {
            std::stable_sort(list->begin(), list->end(), [](const auto& a, const auto& b) {
                return std::strong_order(a.first, b.first) < 0;
            });
        }
    }

    std::string debug_form() const override { return "RTreeRectsExternalTable { schema: .. }"; }
    arrow::SchemaRef schema() const override { return schema_; }

    QueryResult<ModuleScanPlan> plan(const ModuleScanRequest& request,
                                     const core::CancellationScope& scope) const override {
        if (auto checked = check_module_cancellation(scope); !checked) return fail(std::move(checked.error()));
        std::vector<FilterSupport> supports;
        for (const plan::Expr* expr : request.filter_exprs) {
            const bool rectangle = query_rect_filter(*expr, *schema_) || !collect_rtree_rectangles({expr}, *schema_).empty();
            supports.push_back(rectangle ? kFilterExact : kFilterUnsupported);
        }
        return build_module_plan(std::move(supports), std::nullopt, 1.0, false);
    }

    QueryResult<ModuleScanResult> scan(const ModuleScanRequest& request,
                                       const core::CancellationScope& scope) const override {
        if (auto checked = scan_checkpoint(&scope, 0); !checked) return fail(std::move(checked.error()));
        std::vector<QueryRectangle> rectangles = collect_rtree_rectangles(request.filter_exprs, *schema_);
        std::array<double, 4> bounds = {-kInfinity, kInfinity, -kInfinity, kInfinity};
        bool bounded = false;
        for (const plan::Expr* expr : request.filter_exprs) {
            auto filter = query_rect_filter(*expr, *schema_);
            if (!filter) continue;
            bounded = true;
            for (std::size_t i = 0; i < 4; ++i) {
                if (filter->first == kQueryNames[i]) bounds[i] = filter->second;
            }
        }
        if (bounded || rectangles.empty()) {
            rectangles.push_back(
                QueryRectangle{.min_x = bounds[0], .max_x = bounds[1], .min_y = bounds[2], .max_y = bounds[3]});
        }
        Checkpoint checkpoint{&scope};
        std::optional<Positions> candidates;
        for (const QueryRectangle& rect : rectangles) {
            auto found = candidates_of(rect, checkpoint);
            if (!found) return fail(std::move(found.error()));
            if (!candidates) {
                candidates = std::move(*found);
                continue;
            }
            Positions both;
            std::set_intersection(candidates->begin(), candidates->end(), found->begin(), found->end(),
                                  std::back_inserter(both));
            candidates = std::move(both);
        }
        std::vector<ExternalRow> kept;
        for (std::uint32_t p = 0; p < rows_.size(); ++p) {
            if (auto checked = scan_checkpoint(&scope, p); !checked) return fail(std::move(checked.error()));
            if (!std::binary_search(candidates->begin(), candidates->end(), p)) continue;
            const std::optional<QueryRectangle> own = row_rectangle(rows_[p]);
            if (!own) continue;
            if (std::all_of(rectangles.begin(), rectangles.end(),
                            [&](const QueryRectangle& rect) { return intersects(*own, rect); })) {
                kept.push_back(rows_[p]);
            }
        }
        if (auto checked = scan_checkpoint(&scope, 0); !checked) return fail(std::move(checked.error()));
        auto batches = external_rows_to_batch(declared_.columns, kept);
        if (!batches) return fail(std::move(batches.error()));
        return finish_module_scan(schema_, std::move(*batches), request.projection, request.limit, &scope);
    }

private:
    // The positions, ascending, of the list's entries whose key is at most
    // `limit` (`up_to`) or at least it (otherwise); every indexed row for an
    // infinite limit on the open side, none for NaN.
    QueryResult<Positions> bound_positions(const KeyList& list, double limit, bool up_to,
                                           Checkpoint& checkpoint) const {
        if (std::isnan(limit)) return Positions{};
        if ((up_to && limit == kInfinity) || (!up_to && limit == -kInfinity)) return indexed_;
        const auto below = [](const std::pair<double, std::uint32_t>& entry, double key) { return entry.first < key; };
        const auto above = [](double key, const std::pair<double, std::uint32_t>& entry) { return key < entry.first; };
        const auto first = up_to ? list.begin() : std::lower_bound(list.begin(), list.end(), limit, below);
        const auto last = up_to ? std::upper_bound(list.begin(), list.end(), limit, above) : list.end();
        Positions positions;
        for (auto it = first; it != last; ++it) {
            if (auto checked = checkpoint.next(); !checked) return fail(std::move(checked.error()));
            positions.push_back(it->second);
        }
        std::sort(positions.begin(), positions.end());
        return positions;
    }

    QueryResult<Positions> candidates_of(const QueryRectangle& rect, Checkpoint& checkpoint) const {
        const std::array<std::pair<const KeyList*, std::pair<double, bool>>, 4> sides = {{
            {&by_min_x_, {rect.max_x, true}},
            {&by_max_x_, {rect.min_x, false}},
            {&by_min_y_, {rect.max_y, true}},
            {&by_max_y_, {rect.min_y, false}},
        }};
        std::optional<Positions> result;
        for (const auto& [list, side] : sides) {
            auto positions = bound_positions(*list, side.first, side.second, checkpoint);
            if (!positions) return fail(std::move(positions.error()));
            if (!result) {
                result = std::move(*positions);
                continue;
            }
            Positions both;
            std::set_intersection(result->begin(), result->end(), positions->begin(), positions->end(),
                                  std::back_inserter(both));
            result = std::move(both);
        }
        return std::move(*result);
    }

    core::Schema declared_;
    std::vector<ExternalRow> rows_;
    arrow::SchemaRef schema_;
    Positions indexed_;
    KeyList by_min_x_;
    KeyList by_max_x_;
    KeyList by_min_y_;
    KeyList by_max_y_;
};

class RTreeRectsModule final : public ExternalModule {
public:
    std::string name() const override { return std::string(kName); }

    QueryResult<ModuleDeclaration> declare() const override {
        ModuleDeclaration declaration;
        declaration.schema.columns.push_back(rect_column(1, "id"));
        for (std::uint16_t i = 0; i < 4; ++i) {
            declaration.schema.columns.push_back(rect_column(static_cast<std::uint16_t>(i + 2), kBoundNames[i]));
        }
        for (std::uint16_t i = 0; i < 4; ++i) {
            declaration.schema.columns.push_back(rect_column(static_cast<std::uint16_t>(i + 6), kQueryNames[i]));
            declaration.hidden_columns.emplace_back(kQueryNames[i]);
        }
        declaration.capabilities.writable = true;
        declaration.capabilities.deterministic = true;
        declaration.capabilities.trigger_safe = true;
        return declaration;
    }

    QueryResult<std::vector<ModuleIndex>> indexes(const ModuleContext& context,
                                                  const ExternalTableEntry& entry) const override {
        if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
        return std::vector<ModuleIndex>{
            ModuleIndex{.name = entry.name + "_rtree_spatial", .columns = {2, 3, 4, 5}, .unique = false}};
    }

    QueryResult<std::shared_ptr<const ExternalTable>> connect(const ModuleContext& context,
                                                              const ExternalTableEntry& entry) const override {
        if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
        if (auto plain = refuse_module_arguments(kName, entry); !plain) return fail(std::move(plain.error()));
        auto rows = load_external_rows(context, entry);
        if (!rows) return fail(std::move(rows.error()));
        return make_rtree_rects_table(entry.declared_schema, std::move(*rows));
    }

    QueryResult<std::vector<ExternalRow>> rows(const ModuleContext& context,
                                               const ExternalTableEntry& entry) const override {
        if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
        if (auto plain = refuse_module_arguments(kName, entry); !plain) return fail(std::move(plain.error()));
        return load_external_rows(context, entry);
    }

    QueryResult<std::string> encode(const ModuleContext& context, const ExternalTableEntry& entry,
                                    std::vector<ExternalRow> rows) const override {
        if (auto checked = context.check(); !checked) return fail(std::move(checked.error()));
        if (auto plain = refuse_module_arguments(kName, entry); !plain) return fail(std::move(plain.error()));
        // The query bounds only carry a query; a row never keeps them.
        for (ExternalRow& row : rows) {
            for (std::uint16_t id = 6; id <= 9; ++id) row.erase(id);
        }
        if (auto valid = validate_external_rows(entry.declared_schema.columns, rows); !valid) {
            return fail(std::move(valid.error()));
        }
        return encode_external_rows(rows);
    }
};

}  // namespace

std::shared_ptr<const ExternalTable> make_rtree_rects_table(const core::Schema& declared,
                                                            std::vector<ExternalRow> rows) {
    arrow::SchemaRef schema = arrow::arrow_schema_for_columns(declared.columns);
    return std::make_shared<const RTreeRectsExternalTable>(declared, std::move(rows), std::move(schema));
}

std::shared_ptr<const ExternalModule> make_rtree_rects_module() {
    return std::make_shared<const RTreeRectsModule>();
}

}  // namespace rerazuder::query::external
