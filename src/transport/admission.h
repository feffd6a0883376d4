// How many connections may be waiting to prove themselves at once. A peer
// that has proved nothing costs a thread, a socket and some buffers; these
// counts bound that cost overall and per source, whatever the peer sends.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vantrel {

namespace admission_detail {
struct Counts {
    Counts(std::size_t overall, std::size_t per_source) : overall_cap(overall), per_source_cap(per_source) {}
    const std::size_t overall_cap;
    const std::size_t per_source_cap;
    std::mutex mutex;
    std::size_t total = 0;
    std::map<std::string, std::size_t> by_source;  // no entry at zero: at most overall_cap entries
};
}  // namespace admission_detail

// One place in admission; given back when released or destroyed. Move-only.
// An empty slot (default-made) holds nothing and releases nothing.
class AdmissionSlot {
public:
    AdmissionSlot() = default;
    AdmissionSlot(AdmissionSlot&& o) noexcept;
    AdmissionSlot& operator=(AdmissionSlot&& o) noexcept;
    AdmissionSlot(const AdmissionSlot&) = delete;
    AdmissionSlot& operator=(const AdmissionSlot&) = delete;
    ~AdmissionSlot() { release(); }

    // Gives the place back; later calls do nothing.
    void release();
    bool held() const { return counts_ != nullptr; }

private:
    friend class AdmissionLimit;
    AdmissionSlot(std::shared_ptr<admission_detail::Counts> counts, std::string source)
        : counts_(std::move(counts)), source_(std::move(source)) {}

    std::shared_ptr<admission_detail::Counts> counts_;
    std::string source_;
};

// At most `overall` slots at once, and at most `per_source` of them for one
// source text. Slots may outlive the limit that gave them.
class AdmissionLimit {
public:
    AdmissionLimit(std::size_t overall, std::size_t per_source);

    // A held slot, or an empty one when either cap is reached. Never waits.
    AdmissionSlot try_take(const std::string& source);
    // Slots held now (overall).
    std::size_t in_use() const;

private:
    std::shared_ptr<admission_detail::Counts> counts_;
};

}  // namespace vantrel
