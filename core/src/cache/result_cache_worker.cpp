#include "core/src/cache/result_cache_worker.h"

#include <exception>
#include <system_error>

#include <fmt/format.h>

namespace rerazuder::core {
namespace {

// One taken operation applied to the store: the put's record written, or
// every entry removed.
Result<void> apply_persist_op(const TakenPersistOp& op, const ResultCacheStore& store, const SealingCipher* cipher) {
    if (!op.put) return store.remove_all();
    std::vector<uint8_t> payload = encode_result_cache_entry(*op.put->entry);
    if (cipher != nullptr) {
        auto sealed = seal_result_cache_payload(*cipher, payload);
        if (!sealed) return fail(sealed.error());
        payload = std::move(*sealed);
    }
    if (payload.size() > kResultCacheRecordMaxBytes - kResultCacheRecordFramingBytes) {
        return fail(Error::other(fmt::format("result-cache record of {} bytes exceeds the limit of {}",
                                             payload.size() + kResultCacheRecordFramingBytes,
                                             kResultCacheRecordMaxBytes)));
    }
    return store.put(op.put->identity.key, encode_result_cache_record(op.put->identity, payload));
}

void run_worker(ResultCacheWriter& writer, const ResultCacheStore& store, const SealingCipher* cipher) {
    while (auto op = writer.next_op()) {
        // A newer put of the key, or an invalidate-all, has overtaken it.
        if (!writer.is_current(op->key, op->sequence, op->watermark)) {
            if (op->put) writer.counters().stale_puts.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // Nobody waits on this thread for an answer, and ending the process
        // over one cache file would cost far more than the file: whatever an
        // operation throws is counted as its failure.
        bool applied = false;
        try {
            applied = apply_persist_op(*op, store, cipher).has_value();
        } catch (const std::exception&) {
            applied = false;
        }
        if (!applied) writer.counters().failed_ops.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

Result<ResultCacheWorker> ResultCacheWorker::start(ResultCacheStore store,
                                                   std::shared_ptr<const SealingCipher> cipher) {
    auto writer = std::make_shared<ResultCacheWriter>();
    try {
        std::thread thread([writer, store = std::move(store), cipher = std::move(cipher)] {
            run_worker(*writer, store, cipher.get());
        });
        return ResultCacheWorker(std::move(writer), std::move(thread));
    } catch (const std::system_error& e) {
        return fail(Error::io(platform::IoError::from_errno(e.code().value(), "start result-cache worker")));
    }
}

ResultCacheWorker::~ResultCacheWorker() {
    if (writer_) writer_->shutdown();
    if (thread_.joinable()) thread_.join();
}

}  // namespace rerazuder::core
