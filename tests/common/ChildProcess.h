// A program started by a test in a process of its own (fork and exec), with its stdout on a
// pipe that the test can wait on and its stderr in a file. The process is killed and reaped at
// the end of the object's scope if the test did not stop it itself.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        if (stdoutFd_ >= 0) {
            ::close(stdoutFd_);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `args`; stderr goes to `stderrFile` (appended). False when the
    // fork or the pipe fails; a failing exec shows as exit status 127. `inChild` runs in the
    // child before the exec (to set a resource limit, say); it must only make system calls.
    bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& stderrFile,
               const std::function<void()>& inChild = {})
    {
        if (stdoutFd_ >= 0) {
            ::close(stdoutFd_);  // the pipe of an earlier run of this object
            stdoutFd_ = -1;
        }
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return false;
        }
        std::vector<std::string> all;
        all.push_back(program);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : all) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(out[0]);
            ::close(out[1]);
            return false;
        }
        if (pid == 0) {
            // A test that dies without its destructors must not leave its service behind.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(out[1], STDOUT_FILENO);
            const int err = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (err >= 0) {
                ::dup2(err, STDERR_FILENO);
            }
            if (inChild) {
                inChild();
            }
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        stdoutFd_ = out[0];
        pid_ = pid;
        return true;
    }

    // Waits for one byte on the child's stdout (its "ready" mark); false at end of file or
    // after `timeoutMs`.
    bool WaitReady(int timeoutMs = 60000)
    {
        pollfd waiting {stdoutFd_, POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMs) != 1) {
            return false;
        }
        char mark = 0;
        return ::read(stdoutFd_, &mark, 1) == 1;
    }

    // Reads the child's stdout until it closes (true) or `timeoutMs` passes (false).
    bool ReadToEnd(std::string& out, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char buffer[4096];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd waiting {stdoutFd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) == 0) {
                return false;
            }
            const ssize_t got = ::read(stdoutFd_, buffer, sizeof buffer);
            if (got == 0) {
                return true;
            }
            if (got < 0 && errno != EINTR) {
                return false;
            }
            if (got > 0) {
                out.append(buffer, static_cast<size_t>(got));
            }
        }
    }

    bool Signal(int signo) { return pid_ > 0 && ::kill(pid_, signo) == 0; }

    // Reaps the child; its wait status, or -1 when there is none.
    int Wait()
    {
        if (pid_ <= 0) {
            return -1;
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
};
