// The pipe server's loop over its instances, apart from the system calls.
// From its first instance on, the pipe's name always has an instance of the
// agent's: a client that is turned away or fails is disconnected and the
// same instance waits again, and a served instance is handed on only once the
// next one exists. A program of another user can then never take the name
// in a gap between two instances.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ground/error.h"

namespace vantrel {

// Followed by the system's text.
inline constexpr const char* PIPE_NOT_OPENED_TEXT = "Ο agent δεν άνοιξε το pipe: ";

using PipeInstance = void*;  // the system's handle

// The system calls on pipe instances; the real one is Windows', tests record.
class PipeInstances {
public:
    virtual ~PipeInstances() = default;
    // A new instance of the pipe, or the error to log.
    virtual Result<PipeInstance> create() = 0;
    // Waits for a client; false when the wait failed.
    virtual bool connect(PipeInstance pipe) = 0;
    // The connected client's Terminal Services session; none when unknown.
    virtual std::optional<std::uint32_t> client_session(PipeInstance pipe) = 0;
    // Drops the client so the instance can wait again; false when it cannot.
    virtual bool disconnect(PipeInstance pipe) = 0;
    virtual void close(PipeInstance pipe) = 0;
    // Serves the connected client on a thread of its own, which then
    // disconnects and closes the instance.
    virtual void serve_and_close(PipeInstance pipe) = 0;
    // Serves the connected client on this thread; the instance stays open.
    virtual void serve_here(PipeInstance pipe) = 0;
};

struct PipeLoopOptions {
    std::optional<std::uint32_t> own_session;  // only its clients are served
    std::function<void(const std::string& line)> log;
    std::function<bool()> keep_going;  // asked before each wait
    std::function<void()> pause;       // after a failed creation (1 s)
};

// Runs until options.keep_going() says no, then closes the waiting instance.
void run_pipe_instances(PipeInstances& pipes, const PipeLoopOptions& options);

}  // namespace vantrel
