#pragma once

// The two HNSW graphs behind the segment interface.

#include <memory>

#include "core/src/index/ann/backend.h"
#include "core/src/index/hnsw.h"

namespace rerazuder::core::index {

std::unique_ptr<AnnBackend> make_sign_hnsw_backend(SignHnsw graph);
std::unique_ptr<AnnBackend> make_dense_hnsw_backend(DenseHnsw graph);

}  // namespace rerazuder::core::index
