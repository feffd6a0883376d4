#include "service/as_user_fs.h"

#include <utility>

namespace vantrel {

namespace {

class AsUserTransferFs final : public TransferFs {
public:
    AsUserTransferFs(std::shared_ptr<TransferFs> inner, ActAsUser act) : inner_(std::move(inner)), act_(std::move(act)) {}

    bool exists(const std::string& path) override {
        auto as = act_();
        // Nobody to look as: claim the name is taken, so nothing is placed there.
        if (!as) return true;
        return inner_->exists(path);
    }
    Result<TransferFileInfo> metadata(const std::string& path) override {
        auto as = act_();
        if (!as) return fail(as.error());
        return inner_->metadata(path);
    }
    Status create_directories(const std::string& path) override {
        auto as = act_();
        if (!as) return fail(as.error());
        return inner_->create_directories(path);
    }
    Result<std::unique_ptr<TransferFile>> create_new(const std::string& path) override {
        auto as = act_();
        if (!as) return fail(as.error());
        return inner_->create_new(path);
    }
    Result<std::unique_ptr<TransferFile>> open_read(const std::string& path) override {
        auto as = act_();
        if (!as) return fail(as.error());
        return inner_->open_read(path);
    }
    Result<bool> rename_no_replace(const std::string& from, const std::string& to) override {
        auto as = act_();
        if (!as) return fail(as.error());
        return inner_->rename_no_replace(from, to);
    }
    Status remove(const std::string& path) override {
        auto as = act_();
        if (!as) return fail(as.error());
        return inner_->remove(path);
    }
    std::uint32_t process_id() override { return inner_->process_id(); }
    Result<std::uint64_t> free_space(const std::string& folder) override {
        // As the user: a quota is the user's.
        auto as = act_();
        if (!as) return fail(as.error());
        return inner_->free_space(folder);
    }
    Status write_stream(const std::string& path, std::string_view stream, std::string_view content) override {
        auto as = act_();
        if (!as) return fail(as.error());
        return inner_->write_stream(path, stream, content);
    }

private:
    std::shared_ptr<TransferFs> inner_;
    ActAsUser act_;
};

}  // namespace

std::shared_ptr<TransferFs> as_user_transfer_fs(std::shared_ptr<TransferFs> inner, ActAsUser act) {
    return std::make_shared<AsUserTransferFs>(std::move(inner), std::move(act));
}

}  // namespace vantrel
