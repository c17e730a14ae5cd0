#include "base/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <utility>

extern char** environ;

namespace {

constexpr size_t kMaxTreeSize = 4096;

// Signals that are held back while the child runs and looked at in turn.
sigset_t waiting_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The child and every process below it, found by the parent of each process
// in /proc: a shell between the caller and the real command does not pass a
// signal on, so each of them gets it.
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parent_of;  // (pid, ppid)
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0') continue;
            const std::string stat = "/proc/" + std::string(entry->d_name) + "/stat";
            std::FILE* file = std::fopen(stat.c_str(), "r");
            if (file == nullptr) continue;
            char text[512];
            const size_t got = std::fread(text, 1, sizeof text - 1, file);
            std::fclose(file);
            text[got] = '\0';
            // "pid (name) state ppid ...": the name may hold blanks and parentheses.
            const char* close = std::strrchr(text, ')');
            long ppid = 0;
            char state = 0;
            if (close != nullptr && std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2) {
                parent_of.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(ppid));
            }
        }
        ::closedir(proc);
    }
    std::vector<pid_t> tree{root};
    for (size_t next = 0; next < tree.size() && tree.size() < kMaxTreeSize; ++next) {
        for (const auto& [pid, ppid] : parent_of) {
            if (ppid == tree[next]) tree.push_back(pid);
        }
    }
    return tree;
}

void signal_tree(pid_t pid, int signal) {
    // Deepest first: the command gets the signal before the shell that waits
    // for it can go and leave it to init.
    const std::vector<pid_t> tree = process_tree(pid);
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) ::kill(*it, signal);
}

// A poll interval for the child's end should SIGCHLD not arrive (a caller
// that inherited it ignored gets none).
constexpr long kPollNanoseconds = 50'000'000;

// How a child that waitpid has reported on ended.
void record_end(int status, ChildOutcome& outcome) {
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
}

}  // namespace

ChildOutcome run_child(const ChildCommand& command) {
    ChildOutcome outcome;
    if (command.argv.empty()) {
        outcome.error_number = EINVAL;
        return outcome;
    }
    std::vector<char*> argv;
    argv.reserve(command.argv.size() + 1);
    for (const std::string& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const sigset_t held = waiting_signals();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &held, &previous);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with the caller's mask as it was before the signals
    // were held back, and its dispositions as inherited.
    posix_spawnattr_setsigmask(&attributes, &previous);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!command.directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, command.directory.c_str());
    }
    if (command.output_to_stderr) posix_spawn_file_actions_adddup2(&actions, 2, 1);

    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        outcome.error_number = spawned;
        return outcome;
    }
    outcome.started = true;

    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            status = 0;
            break;
        }
        const timespec interval{0, kPollNanoseconds};
        siginfo_t info{};
        const int received = sigtimedwait(&held, &info, &interval);
        // SIGINT and SIGQUIT from the terminal (the kernel's) are taken off
        // and dropped: the child had them as well, and its end tells what
        // they did. Sent by a process, they may have reached the caller alone.
        const bool interrupt = received == SIGINT || received == SIGQUIT;
        const bool sent = info.si_code != SI_KERNEL && command.pass_on_sent_interrupts;
        if ((received == SIGTERM || received == SIGHUP || (interrupt && sent)) &&
            outcome.forwarded_signal == 0) {
            outcome.forwarded_signal = received;
            signal_tree(pid, received);
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);

    record_end(status, outcome);
    return outcome;
}

void raise_with_default_action(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
}

int interrupting_signal(const ChildOutcome& outcome) {
    if (outcome.forwarded_signal != 0) return outcome.forwarded_signal;
    if (outcome.signal == SIGINT || outcome.signal == SIGQUIT) return outcome.signal;
    return 0;
}

bool start_forked_work(size_t shared_bytes,
                       const std::function<int(int channel, void* shared)>& body,
                       ForkedWork& work) {
    void* shared = nullptr;
    if (shared_bytes > 0) {
        shared = ::mmap(nullptr, shared_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                        -1, 0);
        if (shared == MAP_FAILED) return false;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        const int error_number = errno;
        if (shared != nullptr) ::munmap(shared, shared_bytes);
        errno = error_number;
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error_number = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        if (shared != nullptr) ::munmap(shared, shared_bytes);
        errno = error_number;
        return false;
    }
    if (pid == 0) {
        ::close(ends[0]);
        int status = 1;
        try {
            status = body(ends[1], shared);
        } catch (...) {
        }
        // No exit handlers and no stdio flush: they belong to the caller.
        ::_exit(status);
    }
    ::close(ends[1]);
    work.pid = pid;
    work.channel = ends[0];
    work.shared = shared;
    work.shared_bytes = shared_bytes;
    return true;
}

bool read_exactly(int fd, void* out, size_t bytes) {
    auto* at = static_cast<char*>(out);
    while (bytes > 0) {
        const ssize_t got = ::read(fd, at, bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = 0;
            return false;
        }
        at += got;
        bytes -= static_cast<size_t>(got);
    }
    return true;
}

bool write_all(int fd, const void* data, size_t bytes) {
    const auto* at = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t put = ::send(fd, at, bytes, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        bytes -= static_cast<size_t>(put);
    }
    return true;
}

ChildOutcome end_forked_work(ForkedWork& work, bool kill_child) {
    ChildOutcome outcome;
    outcome.started = work.pid > 0;
    if (work.channel >= 0) {
        ::close(work.channel);
        work.channel = -1;
    }
    if (work.pid > 0) {
        if (kill_child) ::kill(work.pid, SIGKILL);
        int status = 0;
        pid_t done;
        do {
            done = ::waitpid(work.pid, &status, 0);
        } while (done < 0 && errno == EINTR);
        work.pid = -1;
        if (done > 0) record_end(status, outcome);
    }
    if (work.shared != nullptr) {
        ::munmap(work.shared, work.shared_bytes);
        work.shared = nullptr;
    }
    return outcome;
}
