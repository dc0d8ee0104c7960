// Runs a program as a child process with its output collected through pipes, under a deadline,
// and reads what it wrote.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace quorv::testing {

// A fresh directory under the system's temporary directory, removed with what it holds.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorv-cli-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

struct ProcessResult {
    int exitCode = -1;     // the exit status, or 128 + signal when a signal ended it
    bool timedOut = false; // killed at the deadline
    std::string out;
    std::string err;
};

class Child {
public:
    // env: the child's environment as NAME=VALUE entries; empty for this process's. input: what
    // the child reads on stdin (a pipe that ends after it); without it stdin is /dev/null.
    explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                   const std::string* input = nullptr) {
        int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
            (input != nullptr && pipe2(inPipe, O_CLOEXEC) != 0)) {
            throw std::runtime_error("pipe2");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input != nullptr) {
            posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        // The child starts with every signal at its default and none blocked, whatever this
        // process inherited (a CI that runs under nohup ignores SIGHUP, a shell's background
        // job SIGINT), so that a test's signal does what it says.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        const int spawned =
            posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), env.empty() ? environ : envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(outPipe[1]);
        close(errPipe[1]);
        if (input != nullptr) {
            close(inPipe[0]);
            // A short text fits the pipe's buffer: written whole, then the end of the input.
            (void)!write(inPipe[1], input->data(), input->size());
            close(inPipe[1]);
        }
        out_ = outPipe[0];
        err_ = errPipe[0];
        if (spawned != 0) {
            close(out_);
            close(err_);
            throw std::runtime_error("posix_spawn " + argv[0]);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void Signal(int signal) const { kill(pid_, signal); }

    // Makes the pipe of the child's stderr as small as the system allows (a page), for a test
    // that leaves it unread: call it before the child has written that much. Gives its size.
    int ShrinkErrorPipe() const { return fcntl(err_, F_SETPIPE_SZ, 1); }
    // The bytes the child wrote to stderr that this end has not read yet.
    int ErrorBytesWaiting() const {
        int waiting = 0;
        return ioctl(err_, FIONREAD, &waiting) == 0 ? waiting : -1;
    }

    // Reads stdout up to the first newline (for a program that prints its device path first).
    std::string ReadLine(std::chrono::milliseconds timeout) { return ReadLineOf(out_, timeout); }
    // The same on stderr (a line that the program says while it runs).
    std::string ReadErrorLine(std::chrono::milliseconds timeout) { return ReadLineOf(err_, timeout); }

    // Closes this end of the child's stdout: its next write fails with EPIPE (and SIGPIPE), as
    // under "program | head -c 40" once head has ended.
    void CloseOutput() {
        if (out_ >= 0) close(out_);
        out_ = -1;
    }

    // Collects the output until the child ends, killing it at the deadline.
    ProcessResult Wait(std::chrono::milliseconds timeout) {
        ProcessResult result;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out_ >= 0 || err_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                result.timedOut = true;
                kill(pid_, SIGKILL);
                break;
            }
            pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
            Drain(fds[0], out_, result.out);
            Drain(fds[1], err_, result.err);
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result;
    }

private:
    static std::string ReadLineOf(int descriptor, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string line;
        while (descriptor >= 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{descriptor, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0) continue;
            char c = 0;
            if (read(descriptor, &c, 1) != 1) break;
            if (c == '\n') return line;
            line.push_back(c);
        }
        return line;
    }

    static void Drain(const pollfd& fd, int& descriptor, std::string& into) {
        if (descriptor < 0 || fd.revents == 0) return;
        char buffer[4096];
        const ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
        } else {
            close(descriptor);
            descriptor = -1;
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

inline ProcessResult RunProcess(const std::vector<std::string>& argv,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                const std::vector<std::string>& env = {}, const std::string* input = nullptr) {
    Child child(argv, env, input);
    return child.Wait(timeout);
}

// A program's result for a failure message: its exit status (and whether the deadline ended it),
// then what it wrote to stdout and stderr.
inline std::string Describe(const ProcessResult& r) {
    return "exit " + std::to_string(r.exitCode) + (r.timedOut ? " (timed out)" : "") + "\nstdout:\n" + r.out +
           "stderr:\n" + r.err;
}

// The lines of a text, without their newlines.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The first line of a text, without its newline.
inline std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace quorv::testing
