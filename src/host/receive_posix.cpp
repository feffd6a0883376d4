// Native stand-in: no input to inject and no display modes outside Windows.
#include "host/receive.h"

namespace vantrel {

namespace {

class DroppingInjector final : public InputInjector {
public:
    void send(std::span<const InputEvent>) override {}
};

class NoDisplaySettings final : public DisplaySettings {
public:
    std::vector<DisplayMode> modes() override { return {}; }
    std::int32_t change(ModeSize, bool) override { return -1; }
    void restore() override {}
    ModeSize current() override { return {}; }
};

}  // namespace

std::shared_ptr<InputInjector> system_input_injector() { return std::make_shared<DroppingInjector>(); }

std::shared_ptr<DisplaySettings> system_display_settings() { return std::make_shared<NoDisplaySettings>(); }

void restore_display_mode() {}

}  // namespace vantrel
