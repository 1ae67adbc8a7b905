/*
 * Writes text lines to two channels, output and error, behind one interface. One implementation
 * sends them to the process's standard streams, the other keeps them in memory to be read back.
 * Both take a mutex for each call, so threads may share a console.
 */
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavro::relay {

// Where the relay writes its lines; each line is flushed at once so a supervisor reading a pipe sees it.
class Console {
public:
    virtual ~Console() = default;
    virtual void out(std::string_view line) = 0;
    virtual void err(std::string_view line) = 0;
};

class StdConsole : public Console {
public:
    void out(std::string_view line) override { write(stdout, line); }
    void err(std::string_view line) override { write(stderr, line); }

private:
    void write(std::FILE* f, std::string_view line)
    {
        // One lock spans text, newline and flush for both streams, so lines from different threads
        // cannot mix.
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
        std::fflush(f);
    }
    std::mutex mutex_;
};

class CapturingConsole : public Console {
public:
    void out(std::string_view line) override
    {
        std::lock_guard lock(mutex_);
        outLines_.emplace_back(line);
    }
    void err(std::string_view line) override
    {
        std::lock_guard lock(mutex_);
        errLines_.emplace_back(line);
    }
    std::vector<std::string> outLines()
    {
        // The copy is made under the lock, so the caller can walk it while other threads append.
        std::lock_guard lock(mutex_);
        return outLines_;
    }
    std::vector<std::string> errLines()
    {
        std::lock_guard lock(mutex_);
        return errLines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> outLines_;
    std::vector<std::string> errLines_;
};

} // namespace tavro::relay
