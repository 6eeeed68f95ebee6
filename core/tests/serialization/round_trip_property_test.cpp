// Whatever the catalog writers accept, their readers read back unchanged;
// whatever the readers could not read back, the writers refuse.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/src/serialization/column_def_form.h"
#include "core/src/serialization/value_form.h"
#include "core/tests/serialization/read_cases.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

class RandomRecords {
public:
    explicit RandomRecords(uint64_t seed) : rng_(seed) {}

    uint64_t bits() { return rng_(); }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    bool chance(std::size_t one_in) { return below(one_in) == 0; }

    // Texts mixing escapes, control bytes and multi-byte characters.
    std::string text() {
        static const std::vector<std::string> pieces = {"a", "Z", "0", " ", "\"", "\\", "/", "\n",
                                                        "\t", std::string(1, '\0'), "\x1f", "é",
                                                        "€", "😀", "{}", "kind"};
        std::string out;
        for (std::size_t n = below(6); n > 0; --n) out += pieces[below(pieces.size())];
        return out;
    }

    // Any bit pattern: NaNs, infinities, subnormals and signed zeros included.
    double any_double() {
        if (chance(3)) return static_cast<double>(static_cast<int64_t>(bits() % 2001) - 1000) / 8;
        return std::bit_cast<double>(bits());
    }
    float any_float() {
        if (chance(3)) return static_cast<float>(static_cast<int>(bits() % 2001) - 1000) / 4;
        return std::bit_cast<float>(static_cast<uint32_t>(bits()));
    }
    std::vector<float> floats() {
        std::vector<float> out(below(4));
        for (float& f : out) f = chance(8) ? any_float() : static_cast<float>(below(100)) / 3;
        return out;
    }

    Int128 decimal() {
        const Int128 wide = (static_cast<Int128>(static_cast<int64_t>(bits())) << 64) |
                            static_cast<Int128>(bits());
        switch (below(4)) {
            case 0: return wide;  // mostly beyond what the reader takes
            case 1: return static_cast<Int128>(bits());
            default: return static_cast<Int128>(static_cast<int64_t>(bits()));
        }
    }

    Sha256Digest digest() {
        Sha256Digest d{};
        for (auto& b : d) b = static_cast<uint8_t>(bits());
        return d;
    }

    std::vector<uint8_t> byte_string() {
        std::vector<uint8_t> out(below(5));
        for (auto& b : out) b = static_cast<uint8_t>(bits());
        return out;
    }

    GeneratedEmbeddingValue generated() {
        GeneratedEmbeddingValue v;
        v.vector = floats();
        auto& m = v.metadata;
        m.provider_id = text();
        m.model_id = text();
        m.model_version = text();
        m.preprocessing_version = text();
        m.source_fingerprint = digest();
        m.status = static_cast<EmbeddingGenerationStatus>(below(3));
        if (!chance(3)) m.last_error_category = static_cast<ErrorCategory>(below(kErrorCategoryCount));
        m.attempt_count = static_cast<uint32_t>(bits());
        auto& id = m.semantic_identity;
        id.provider_id = text();
        id.provider_version = text();
        id.model_id = text();
        id.model_version = text();
        id.model_artifact_sha256 = digest();
        id.tokenizer_sha256 = digest();
        id.preprocessing_sha256 = digest();
        id.dimension = static_cast<uint32_t>(bits());
        id.normalization = static_cast<EmbeddingNormalization>(below(2));
        m.provider_registry_generation = bits();
        return v;
    }

    Value value() {
        switch (static_cast<ValueKind>(below(kValueKindCount))) {
            case ValueKind::Null: return Value::null();
            case ValueKind::Bool: return Value::boolean(chance(2));
            case ValueKind::Int64: return Value::int64(static_cast<int64_t>(bits()));
            case ValueKind::Float64: return Value::float64(any_double());
            case ValueKind::Bytes: return Value::bytes(byte_string());
            case ValueKind::Embedding: return Value::embedding(floats());
            case ValueKind::Decimal: return Value::decimal(decimal());
            case ValueKind::Interval:
                return Value::interval({static_cast<int64_t>(bits()), static_cast<int32_t>(bits()),
                                        static_cast<int64_t>(bits())});
            case ValueKind::Uuid: {
                Uuid u{};
                for (auto& b : u) b = static_cast<uint8_t>(bits());
                return Value::uuid(u);
            }
            case ValueKind::Json: return Value::json(byte_string());
            case ValueKind::GeneratedEmbedding: return Value::generated_embedding(generated());
        }
        return Value::null();
    }

    TypeId type() {
        const auto kind = static_cast<TypeKind>(below(kTypeKindCount));
        switch (kind) {
            case TypeKind::Array: return TypeId::array(static_cast<uint8_t>(bits()));
            case TypeKind::Embedding: return TypeId::embedding(static_cast<uint32_t>(bits()));
            case TypeKind::Decimal128:
                return TypeId::decimal128(static_cast<uint8_t>(bits()), static_cast<int8_t>(bits()));
            case TypeKind::Enum: {
                std::vector<std::string> labels(below(4));
                for (auto& label : labels) label = text();
                return TypeId::enumeration(std::move(labels));
            }
            default: return TypeId(kind);
        }
    }

    EmbeddingSource source() {
        switch (static_cast<EmbeddingSourceKind>(below(5))) {
            case EmbeddingSourceKind::SuppliedByApplication:
                return EmbeddingSource::supplied_by_application();
            case EmbeddingSourceKind::LocalModel: return EmbeddingSource::local_model(text());
            case EmbeddingSourceKind::GeneratedColumn: return EmbeddingSource::generated_column(text());
            case EmbeddingSourceKind::ConfiguredModel:
                return EmbeddingSource::configured_model(text(), text(), text());
            case EmbeddingSourceKind::GeneratedColumnSpec: {
                GeneratedEmbeddingSpec spec;
                spec.provider_id = text();
                spec.model_id = text();
                spec.model_version = text();
                spec.source_columns.resize(below(4));
                for (auto& id : spec.source_columns) id = static_cast<uint16_t>(bits());
                spec.input_template = text();
                spec.dimension = static_cast<uint32_t>(bits());
                spec.normalization = static_cast<EmbeddingNormalization>(below(2));
                return EmbeddingSource::generated_column_spec(std::move(spec));
            }
        }
        return EmbeddingSource::supplied_by_application();
    }

    ColumnDef column() {
        ColumnDef c;
        c.id = static_cast<uint16_t>(bits());
        c.name = text();
        c.ty = type();
        c.flags.bits = static_cast<uint32_t>(bits());
        switch (below(4)) {
            case 0: c.default_value = DefaultExpr::static_value(value()); break;
            case 1: c.default_value = chance(2) ? DefaultExpr::now() : DefaultExpr::uuid(); break;
            default: break;
        }
        if (chance(2)) c.embedding_source = source();
        return c;
    }

private:
    std::mt19937_64 rng_;
};

TEST(RoundTripPropertyTest, ValuesWrittenAreReadBackEqualOrRefusedAtWriting) {
    RandomRecords random(0x5eed0001);
    int written = 0;
    int refused = 0;
    for (int i = 0; i < 3000; ++i) {
        const Value value = random.value();
        std::string text;
        json::JsonWriter writer(text);
        if (!serialize_value(value, writer)) {
            ++refused;
            EXPECT_EQ(text, "");
            continue;
        }
        ++written;
        EXPECT_TRUE(value.check_persistable_in_json());
        auto direct = testing::read_text(&deserialize_value, text);
        ASSERT_TRUE(direct) << text << ": " << direct.error().message;
        EXPECT_EQ(*direct, value) << text;
        auto buffered = testing::read_text(&deserialize_value_content, text);
        ASSERT_TRUE(buffered) << text << ": " << buffered.error().message;
        EXPECT_EQ(*buffered, value) << text;
        auto straight = value_from_json_text(text);
        ASSERT_TRUE(straight) << text << ": " << straight.error().message;
        EXPECT_EQ(*straight, value) << text;
        // The tree writer accepts exactly what the text writer accepts.
        auto tree = value_to_json_value(value);
        ASSERT_TRUE(tree) << text;
        EXPECT_EQ(deserialize_value(*tree), value) << text;
    }
    // Both paths were exercised, not just one.
    EXPECT_GT(written, 1000);
    EXPECT_GT(refused, 50);
}

TEST(RoundTripPropertyTest, ColumnDefinitionsWrittenAreReadBackEqualOrRefusedAtWriting) {
    RandomRecords random(0x5eed0002);
    int refused = 0;
    for (int i = 0; i < 2000; ++i) {
        const ColumnDef column = random.column();
        for (std::string_view indent : {"", "  "}) {
            std::string text;
            json::JsonWriter compact(text);
            json::JsonWriter pretty(text, indent);
            auto status = serialize_column_def(column, indent.empty() ? compact : pretty);
            if (!status) {
                ++refused;
                EXPECT_EQ(status.error().kind(), ErrorKind::InvalidArgument);
                EXPECT_EQ(text, "");
                continue;
            }
            auto read = testing::read_text(&deserialize_column_def, text);
            ASSERT_TRUE(read) << text << ": " << read.error().message;
            EXPECT_EQ(*read, column) << text;
            auto straight = column_def_from_json(text);
            ASSERT_TRUE(straight) << text << ": " << straight.error().message;
            EXPECT_EQ(*straight, column) << text;
        }
        // The tree writer refuses exactly the columns the text writer refuses.
        std::string text;
        json::JsonWriter writer(text);
        const bool written = serialize_column_def(column, writer).has_value();
        auto tree = column_def_to_json_value(column);
        ASSERT_EQ(tree.has_value(), written) << text;
        if (tree) {
            EXPECT_EQ(deserialize_column_def(*tree), column) << text;
        }
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace rerazuder::core
