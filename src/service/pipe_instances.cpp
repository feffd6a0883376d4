#include "service/pipe_instances.h"

namespace vantrel {

void run_pipe_instances(PipeInstances& pipes, const PipeLoopOptions& options) {
    std::optional<PipeInstance> waiting;
    std::string last_failure;  // a failure repeating every second is logged once

    // The instance that waits for the next client; its failure is the one
    // worth logging (a missing second instance only means serving in place).
    auto make_waiting = [&]() -> bool {
        Result<PipeInstance> made = pipes.create();
        if (!made) {
            if (made.error().text != last_failure) options.log(PIPE_NOT_OPENED_TEXT + made.error().text);
            last_failure = made.error().text;
            return false;
        }
        last_failure.clear();
        waiting = *made;
        return true;
    };
    // Readies the instance for the next client; one that cannot be reused
    // is closed only once its replacement exists.
    auto recycle = [&](PipeInstance pipe) {
        if (pipes.disconnect(pipe)) return;
        if (make_waiting()) {
            pipes.close(pipe);
            return;
        }
        options.pause();  // the old one keeps the name meanwhile
    };

    while (options.keep_going()) {
        if (!waiting && !make_waiting()) {
            options.pause();
            continue;
        }
        const PipeInstance pipe = *waiting;
        if (!pipes.connect(pipe)) {
            recycle(pipe);
            continue;
        }
        const std::optional<std::uint32_t> session = pipes.client_session(pipe);
        if (!session || !options.own_session || *session != *options.own_session) {
            recycle(pipe);
            continue;
        }
        if (Result<PipeInstance> next = pipes.create()) {
            waiting = *next;
            pipes.serve_and_close(pipe);
        } else {
            // All instances busy (or none can be made): this client is served
            // before the next one is let in.
            pipes.serve_here(pipe);
            recycle(pipe);
        }
    }
    if (waiting) pipes.close(*waiting);
}

}  // namespace vantrel
