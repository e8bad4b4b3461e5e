// A child process (fork, no exec) that runs a function and hands its result text back; the two
// sides can wait for each other with single bytes. For tests of what one process of the store
// sees of another's files and locks.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

// A child process that runs `body` and hands its result text back; the two sides can wait for
// each other with single bytes. The child is killed and reaped if the test ends first.
class Forked {
public:
    explicit Forked(const std::function<std::string(Forked&)>& body)
    {
        if (::pipe(toChild_) != 0 || ::pipe(fromChild_) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toChild_[1]);
            ::close(fromChild_[0]);
            const std::string result = "=" + body(*this);
            WriteAll(fromChild_[1], result);
            ::_exit(0);
        }
        ::close(toChild_[0]);
        ::close(fromChild_[1]);
    }
    ~Forked()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(toChild_[1]);
        ::close(fromChild_[0]);
    }
    Forked(const Forked&) = delete;
    Forked& operator=(const Forked&) = delete;

    // In the child: waits for the parent's Go; tells the parent with Tell.
    bool AwaitGo()
    {
        char byte = 0;
        return ::read(toChild_[0], &byte, 1) == 1;
    }
    void Tell() { WriteAll(fromChild_[1], "!"); }

    // In the parent.
    void Go() { WriteAll(toChild_[1], "g"); }
    // Waits for the child's Tell; false after 60 s or when the child ended without one.
    bool AwaitTold() { return ReadByte() == '!'; }
    // The child's result; waits for it to end (60 s at most).
    std::string Result()
    {
        if (ReadByte() != '=') {
            return "(no result)";
        }
        std::string result;
        char byte = 0;
        while (Readable() && ::read(fromChild_[0], &byte, 1) == 1) {
            result += byte;
        }
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return result;
    }

private:
    static void WriteAll(int fd, const std::string& text)
    {
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
            if (wrote <= 0) {
                return;
            }
            done += static_cast<size_t>(wrote);
        }
    }
    bool Readable()
    {
        pollfd waiting {fromChild_[0], POLLIN, 0};
        return ::poll(&waiting, 1, 60000) == 1;
    }
    char ReadByte()
    {
        char byte = 0;
        return Readable() && ::read(fromChild_[0], &byte, 1) == 1 ? byte : 0;
    }

    int toChild_[2] {-1, -1};
    int fromChild_[2] {-1, -1};
    pid_t pid_ = -1;
};
