// Test helper: a FIFO put where a file is expected, with a watchman that
// frees a reader stuck in its open, so that code which waits on the FIFO
// fails its test instead of hanging it.
#ifndef OKDS_FIFO_TESTING_H
#define OKDS_FIFO_TESTING_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class FifoInPlace {
public:
    // Makes the FIFO at path (removed again by the destructor); every
    // `patience` the watchman looks for a reader holding it open and, when
    // there is one, opens it for writing and closes it again, which ends a
    // blocked open for reading (the read then sees the end).
    explicit FifoInPlace(std::string path, std::chrono::milliseconds patience = std::chrono::seconds(5))
        : path_(std::move(path))
    {
        unlink(path_.c_str());
        made_ = mkfifo(path_.c_str(), 0600) == 0;
        watchman_ = std::thread([this, patience] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!done_) {
                if (cv_.wait_for(lock, patience) == std::cv_status::no_timeout)
                    continue;
                if (done_)
                    break;
                // Opening for writing without waiting succeeds only when
                // someone has the FIFO open for reading, which a reader
                // stuck in its open has; a slow test that waits on nothing
                // is left alone.
                int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    rescued_ = true;
                    lock.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    close(fd);
                    lock.lock();
                }
            }
        });
    }

    ~FifoInPlace()
    {
        finish();
        unlink(path_.c_str());
    }

    FifoInPlace(const FifoInPlace &) = delete;
    FifoInPlace &operator=(const FifoInPlace &) = delete;

    bool made() const { return made_; }
    const char *c_str() const { return path_.c_str(); }
    const std::string &path() const { return path_; }

    // Stops the watchman; true when nobody had to be freed from the FIFO.
    bool neverWaitedOn()
    {
        finish();
        return !rescued_;
    }

private:
    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        if (watchman_.joinable())
            watchman_.join();
    }

    std::string path_;
    bool made_ = false;
    bool done_ = false;
    bool rescued_ = false;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::thread watchman_;
};

#endif
