#include "device_work.h"

#include <atomic>
#include <exception>
#include <thread>

#include <QEventLoop>
#include <QMetaObject>

namespace {

int g_underWay = 0;  // user-interface thread only
bool g_workerBusy = false;

}  // namespace

bool DeviceWorkUnderWay() { return g_underWay > 0; }

bool WorkerBusy() { return g_workerBusy; }

DeviceWorkScope::DeviceWorkScope() { ++g_underWay; }

DeviceWorkScope::~DeviceWorkScope() { --g_underWay; }

void RunOnWorker(const std::function<void()>& work) {
    DeviceWorkScope scope;
    g_workerBusy = true;
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // The loop may be told to end early (the application quitting): the
    // work still finishes before anything it uses can go.
    while (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    g_workerBusy = false;
    if (failure) std::rethrow_exception(failure);
}
