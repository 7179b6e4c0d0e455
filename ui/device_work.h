#pragma once
// Device work off the user-interface thread. Serial exchanges, meter reads,
// the fixed waits between them and the engine run on a worker thread while
// this thread keeps painting and answering the window manager. No operator
// input is taken meanwhile: it waits and arrives once the work is done, as
// it did when this thread itself was busy. Operator messages of the work are
// shown by this thread (see CMessageBoxMessages).

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// True while device work, or a wait of a device sequence, is under way on
// this thread's stack: the main window does not close meanwhile.
bool DeviceWorkUnderWay();

// True while work runs on the worker: what it uses is not to be read.
bool WorkerBusy();

// Marks a device sequence (its waits included) as under way while it lives.
class DeviceWorkScope {
public:
    DeviceWorkScope();
    ~DeviceWorkScope();
    DeviceWorkScope(const DeviceWorkScope&) = delete;
    DeviceWorkScope& operator=(const DeviceWorkScope&) = delete;
};

// Runs `work` on the worker thread and returns when it is done; an
// exception it throws is thrown here.
void RunOnWorker(const std::function<void()>& work);

// The same, but the operator's input is taken meanwhile: for a window whose
// handlers touch nothing the work uses and only ask it to stop after the
// step under way (the check of the wall). Input held back until the work
// ends may otherwise wait for the window system's next event.
void RunOnWorkerTakingInput(const std::function<void()>& work);

template <class F>
auto DeviceWork(F&& work) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<Result>) {
        RunOnWorker(work);
    } else {
        std::optional<Result> result;
        RunOnWorker([&] { result.emplace(work()); });
        return std::move(*result);
    }
}
