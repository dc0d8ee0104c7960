// PerThread<T>: one T for each thread that asks for it, made on the thread's first Get and
// destroyed when the thread ends. The per-thread records of the library (the thread's last error,
// its last failed Open) live in one each.
//
// On Windows the objects are kept in fiber-local storage whose callback destroys them, never in
// C++ thread_local variables with a destructor. MinGW-w64 emulates thread_local through
// winpthreads keys, and a thread's storage is freed by the emulation's key before libstdc++'s key
// runs the destructors registered for the thread's objects: every host thread that ended after a
// call into QuorvLib.dll destroyed its records in freed memory and so corrupted the heap of the
// host process (seen under Wine as a host that hung in ExitProcess: a thread ending had faulted
// inside the heap and left the heap's lock taken). libstdc++ also holds a reference on the DLL
// for each thread with such an object, so FreeLibrary did not unload it while the thread lived.
//
// The fiber-local index is given back when the PerThread object is destroyed (with the library's
// static objects, when the DLL is unloaded), which destroys the objects of every thread. A host
// thread that runs fibers has one object per fiber.
#pragma once

#if defined(_WIN32)
#include <memory>
#include <new>

#include "core/windows_api.h"
#endif

namespace quorv {

#if defined(_WIN32)

template <typename T>
class PerThread {
public:
    PerThread() noexcept : index_(::FlsAlloc(&Destroy)) {}
    ~PerThread() {
        if (index_ != FLS_OUT_OF_INDEXES) (void)::FlsFree(index_);
    }
    PerThread(const PerThread&) = delete;
    PerThread& operator=(const PerThread&) = delete;

    // The calling thread's object; std::bad_alloc when it cannot be made or kept.
    T& Get() {
        if (index_ == FLS_OUT_OF_INDEXES) throw std::bad_alloc();
        if (void* value = ::FlsGetValue(index_)) return *static_cast<T*>(value);
        auto made = std::make_unique<T>();
        if (!::FlsSetValue(index_, made.get())) throw std::bad_alloc();
        return *made.release();
    }

private:
    static void WINAPI Destroy(void* value) noexcept { delete static_cast<T*>(value); }

    DWORD index_;
};

#else

// A thread_local, whose destructors the C library runs in order at the thread's end. Every
// PerThread<T> of one T shares the thread's object; the library keeps one of each.
template <typename T>
class PerThread {
public:
    T& Get() {
        thread_local T value;
        return value;
    }
};

#endif

}  // namespace quorv
