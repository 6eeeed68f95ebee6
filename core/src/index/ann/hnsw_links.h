#pragma once

// The neighbour lists of an HNSW graph, each in a block of fixed size: its
// length, how many lists of the same layer name the block's node (the orphan
// test without a walk over the graph), then room for mmax + 1 links (a list
// overflows by one before it is pruned). Layer 0's blocks lie in one array
// in node order, so a search reaches a node's list with one read; a node's
// upper layers follow one another in a second array. Each list also carries
// how many of its first links form a list the diversity rule keeps whole:
// set when a list is chosen by the rule, kept while links are appended, cut
// where a link is replaced.

#include <cstdint>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/index/ann/graph_storage.h"

namespace rerazuder::core::index {

// The largest m a graph takes: the bound every schema keeps.
inline constexpr uint64_t kMaxHnswM = 256;

class HnswLinks {
public:
    explicit HnswLinks(uint64_t m)
        : base_room_(2 * m + 1), upper_room_(m + 1) {
        if (m > kMaxHnswM) platform::invariant_failed("HNSW m beyond its bound");
    }

    std::size_t size() const { return layers_.size(); }
    // Layers 0..level of the node.
    std::size_t layers(uint32_t node) const { return layers_[node]; }

    void add_node(std::size_t layers) {
        layers_.push_back(static_cast<uint8_t>(layers));
        base_.resize(base_.size() + 2 + base_room_, 0);
        base_prefix_.push_back(0);
        upper_at_.push_back(upper_.size());
        upper_.resize(upper_.size() + (layers - 1) * (2 + upper_room_), 0);
        upper_prefix_.resize(upper_prefix_.size() + layers - 1, 0);
    }

    std::span<const uint32_t> list(uint32_t node, std::size_t layer) const {
        const uint32_t* b = block(node, layer);
        return {b + 2, b[0]};
    }
    // The start of the node's block on the layer, for a prefetch.
    const uint32_t* block(uint32_t node, std::size_t layer) const {
        return layer == 0 ? base_.data() + static_cast<std::size_t>(node) * (2 + base_room_)
                          : upper_.data() + upper_at_[node] + (layer - 1) * (2 + upper_room_);
    }
    // The lines of the node's block on the layer that its list can reach.
    void prefetch(uint32_t node, std::size_t layer) const {
        const char* at = reinterpret_cast<const char*>(block(node, layer));
        const std::size_t bytes = (2 + room(layer)) * sizeof(uint32_t);
        for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(at + b);
    }
    uint32_t& in_links(uint32_t node, std::size_t layer) { return mutable_block(node, layer)[1]; }

    void push(uint32_t node, std::size_t layer, uint32_t link) {
        uint32_t* b = mutable_block(node, layer);
        if (b[0] >= room(layer)) platform::invariant_failed("HNSW list beyond its room");
        b[2 + b[0]] = link;
        ++b[0];
    }
    void assign(uint32_t node, std::size_t layer, std::span<const uint32_t> links) {
        uint32_t* b = mutable_block(node, layer);
        if (links.size() > room(layer)) platform::invariant_failed("HNSW list beyond its room");
        for (std::size_t i = 0; i < links.size(); ++i) b[2 + i] = links[i];
        b[0] = static_cast<uint32_t>(links.size());
        prefix(node, layer) = 0;
    }
    void set(uint32_t node, std::size_t layer, std::size_t at, uint32_t link) {
        mutable_block(node, layer)[2 + at] = link;
        uint16_t& kept = prefix(node, layer);
        if (kept > at) kept = static_cast<uint16_t>(at);
    }

    // How many first links of the list the diversity rule would keep whole.
    std::size_t diverse_prefix(uint32_t node, std::size_t layer) const {
        return layer == 0 ? base_prefix_[node] : upper_prefix_[upper_list(node, layer)];
    }
    // The first `links` of the list, just assigned, are what the rule kept.
    void set_diverse_prefix(uint32_t node, std::size_t layer, std::size_t links) {
        if (links > list(node, layer).size()) platform::invariant_failed("HNSW diverse links beyond the list");
        prefix(node, layer) = static_cast<uint16_t>(links);
    }

private:
    uint64_t room(std::size_t layer) const { return layer == 0 ? base_room_ : upper_room_; }
    uint32_t* mutable_block(uint32_t node, std::size_t layer) { return const_cast<uint32_t*>(block(node, layer)); }
    std::size_t upper_list(uint32_t node, std::size_t layer) const {
        return static_cast<std::size_t>(upper_at_[node] / (2 + upper_room_)) + layer - 1;
    }
    uint16_t& prefix(uint32_t node, std::size_t layer) {
        return layer == 0 ? base_prefix_[node] : upper_prefix_[upper_list(node, layer)];
    }

    uint64_t base_room_;
    uint64_t upper_room_;
    std::vector<uint8_t> layers_;
    GraphArray<uint32_t> base_;
    std::vector<uint16_t> base_prefix_;
    std::vector<uint64_t> upper_at_;
    GraphArray<uint32_t> upper_;
    std::vector<uint16_t> upper_prefix_;
};

}  // namespace rerazuder::core::index
