// Owners of the kernel and service-manager handles the service's code
// opens. Windows only.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include "host/unique_handle_win.h"

namespace vantrel {

// Files, pipes, tokens, processes: invalid is INVALID_HANDLE_VALUE.
struct FileHandleTraits {
    using handle_type = HANDLE;
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { CloseHandle(h); }
};
// Events, threads, tokens: invalid is NULL.
struct NullHandleTraits {
    using handle_type = HANDLE;
    static HANDLE invalid() { return nullptr; }
    static void close(HANDLE h) { CloseHandle(h); }
};
using FileHandle = UniqueHandle<FileHandleTraits>;
using NullHandle = UniqueHandle<NullHandleTraits>;

// A handle of the service control manager or of one service.
struct ScHandle {
    SC_HANDLE h = nullptr;
    explicit ScHandle(SC_HANDLE value = nullptr) : h(value) {}
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    ~ScHandle() {
        if (h) CloseServiceHandle(h);
    }
};

}  // namespace vantrel
