#pragma once

#include <utility>

#include "platform/src/expected.h"

// Binds `var` to the value of an expected-returning read, or returns its
// error from the enclosing function. Decoders read many fields in a row;
// this keeps each to one line.
#define TRY_READ(var, expr)                                               \
    auto var##_r = (expr);                                                \
    if (!var##_r) return tl::make_unexpected(std::move(var##_r.error())); \
    auto var = std::move(*var##_r)

// Reads a field in place (BinaryReader::read_into, by its type or by the
// reader given after it), or returns the error.
#define TRY_READ_INTO(in, field, ...)                                              \
    if (auto field_read_ = (in).read_into(field __VA_OPT__(, ) __VA_ARGS__); !field_read_) { \
        return tl::make_unexpected(std::move(field_read_.error()));                \
    }                                                                              \
    static_assert(true)
