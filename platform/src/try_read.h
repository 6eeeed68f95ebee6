#pragma once

#include <utility>

#include "platform/src/expected.h"

// Binds `var` to the value of an expected-returning step, or returns its
// error from the enclosing function, so that a function reads as its steps.
#define RZ_TRY(var, expr)                                                 \
    auto var##_r = (expr);                                                \
    if (!var##_r) return tl::make_unexpected(std::move(var##_r.error())); \
    auto var = std::move(*var##_r)

// A step without a value: returns its error, or goes on.
#define RZ_TRY_VOID(expr)                                                  \
    if (auto step_r_ = (expr); !step_r_) {                                 \
        return tl::make_unexpected(std::move(step_r_.error()));            \
    }                                                                      \
    static_assert(true)

// The same for decoders, which read many fields in a row, each in one line.
#define TRY_READ(var, expr) RZ_TRY(var, expr)

// Reads a field in place (BinaryReader::read_into, by its type or by the
// reader given after it), or returns the error.
#define TRY_READ_INTO(in, field, ...)                                              \
    if (auto field_read_ = (in).read_into(field __VA_OPT__(, ) __VA_ARGS__); !field_read_) { \
        return tl::make_unexpected(std::move(field_read_.error()));                \
    }                                                                              \
    static_assert(true)
