#include "device_work.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

namespace {

int g_underWay = 0;    // user-interface thread only
int g_workerJobs = 0;  // user-interface thread only
// One job at a time on the devices: a job started from a nested loop (a
// timer of another page) waits until the one under way is done.
std::mutex g_devices;

}  // namespace

bool DeviceWorkUnderWay() { return g_underWay > 0; }

bool WorkerBusy() { return g_workerJobs > 0; }

DeviceWorkScope::DeviceWorkScope() { ++g_underWay; }

DeviceWorkScope::~DeviceWorkScope() { --g_underWay; }

namespace {

void RunWork(const std::function<void()>& work, QEventLoop::ProcessEventsFlags meanwhile) {
    DeviceWorkScope scope;
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    // Whatever happens here, the worker is waited for before anything it
    // uses can go.
    struct Job {
        std::thread worker;
        Job() { ++g_workerJobs; }
        ~Job() {
            if (worker.joinable()) worker.join();
            --g_workerJobs;
        }
    } job;
    job.worker = std::thread([&] {
        {
            std::lock_guard devices(g_devices);
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    while (!done) {
        // An application that is quitting ends every loop at once: events
        // (the work's messages among them) are then handled here.
        if (loop.exec(meanwhile) < 0 && !done) {
            QCoreApplication::processEvents(meanwhile, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    job.worker.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

void RunOnWorker(const std::function<void()>& work) { RunWork(work, QEventLoop::ExcludeUserInputEvents); }

void RunOnWorkerTakingInput(const std::function<void()>& work) { RunWork(work, QEventLoop::AllEvents); }
