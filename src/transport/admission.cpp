/*
 * Counts places in use, overall and per source, in one mutex-guarded block. try_take adds to both
 * counts and a slot's release takes them off again. Each held slot co-owns the block, so it can
 * give its place back after the limit is gone.
 */
#include "transport/admission.h"

#include <utility>

namespace vantrel {

AdmissionSlot::AdmissionSlot(AdmissionSlot&& o) noexcept
    : counts_(std::move(o.counts_)), source_(std::move(o.source_)) {
    o.counts_.reset();
}

AdmissionSlot& AdmissionSlot::operator=(AdmissionSlot&& o) noexcept {
    if (this != &o) {
        release();
        counts_ = std::move(o.counts_);
        source_ = std::move(o.source_);
        o.counts_.reset();
    }
    return *this;
}

void AdmissionSlot::release() {
    if (!counts_) return;
    {
        std::lock_guard lock(counts_->mutex);
        --counts_->total;
        auto it = counts_->by_source.find(source_);
        if (it != counts_->by_source.end() && --it->second == 0) counts_->by_source.erase(it);
    }
    // Done after the lock has ended: this may be the last owner, and the mutex must not be
    // destroyed while locked.
    counts_.reset();
}

AdmissionLimit::AdmissionLimit(std::size_t overall, std::size_t per_source)
    : counts_(std::make_shared<admission_detail::Counts>(overall, per_source)) {}

AdmissionSlot AdmissionLimit::try_take(const std::string& source) {
    std::lock_guard lock(counts_->mutex);
    if (counts_->total >= counts_->overall_cap) return {};
    std::size_t& mine = counts_->by_source[source];
    if (mine >= counts_->per_source_cap) {
        // The lookup above created this entry; with a cap of 0 it would otherwise remain at zero.
        if (mine == 0) counts_->by_source.erase(source);
        return {};
    }
    ++mine;
    ++counts_->total;
    return AdmissionSlot(counts_, source);
}

std::size_t AdmissionLimit::in_use() const {
    std::lock_guard lock(counts_->mutex);
    return counts_->total;
}

}  // namespace vantrel
