#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rerazuder::core {

// The users of memory that the governor accounts for separately.
enum class MemoryClass : std::uint8_t {
    PageCache = 0,
    DecodedCache = 1,
    QueryExecution = 2,
    ResultBuffering = 3,
    AiCandidates = 4,
    Compaction = 5,
    Replication = 6,
    Backup = 7,
    NetworkBuffers = 8,
};

inline constexpr std::size_t kMemoryClassCount = 9;

// The snake-case name used in messages ("page_cache").
constexpr std::string_view name(MemoryClass c) {
    switch (c) {
        case MemoryClass::PageCache: return "page_cache";
        case MemoryClass::DecodedCache: return "decoded_cache";
        case MemoryClass::QueryExecution: return "query_execution";
        case MemoryClass::ResultBuffering: return "result_buffering";
        case MemoryClass::AiCandidates: return "ai_candidates";
        case MemoryClass::Compaction: return "compaction";
        case MemoryClass::Replication: return "replication";
        case MemoryClass::Backup: return "backup";
        case MemoryClass::NetworkBuffers: return "network_buffers";
    }
    return "";
}

// Refused outright once memory pressure rises above level 0.
constexpr bool is_low_priority(MemoryClass c) { return c == MemoryClass::Compaction || c == MemoryClass::Backup; }

// May dip into the floor kept back from every other class.
constexpr bool may_use_reserved_floor(MemoryClass c) {
    return c == MemoryClass::Replication || c == MemoryClass::NetworkBuffers;
}

}  // namespace rerazuder::core
