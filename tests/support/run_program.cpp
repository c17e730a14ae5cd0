/*
 * Starts a real program as a child process, feeds it text and gathers both output streams, exit
 * status and peak memory; around that core sit scratch directories, file helpers and ready-made
 * PATH values. The two starprofile wrappers only choose the binary and hand over to the general
 * runner, which builds the environment and argument strings before forking and then serves all
 * pipes from one poll loop. The child is reaped only after both of its output streams have ended.
 * Failures to set up pipes, processes or files are thrown as runtime_error.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

TempDir::TempDir() {
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("starprofile-test-" + std::to_string(device()));
        std::error_code ec;
        // Returns false without an error when the name is already taken, so an existing directory
        // is never adopted and the next attempt draws a new name.
        if (std::filesystem::create_directory(candidate, ec)) {
            path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only files or directories behind; make them
    // removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a directory on its next increment, so a locked subdirectory gets its
        // permissions here before it has to be opened.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    // The walk visits only what lies below the root, and removing entries needs write and search
    // permission on the root as well.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

ProgramResult run_program(const std::string& program, const std::filesystem::path& cwd,
                          const std::string& input, const ProgramOptions& options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe");

    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        // The inherited PATH is dropped rather than followed by a second one, since a lookup
        // commonly takes the first match.
        if (!options.path_variable.empty() && entry.rfind("PATH=", 0) == 0) continue;
        env_strings.push_back(entry);
    }
    if (!options.path_variable.empty()) env_strings.push_back("PATH=" + options.path_variable);
    for (const auto& extra : options.environment) env_strings.push_back(extra);
    std::vector<char*> envp;
    // Pointers are taken only once the vector is complete: a later push_back could move the
    // strings and leave these dangling.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string shell_command;
    if (!options.shell_prefix.empty()) {
        // With sh -c, the word after the command becomes $0 and the rest $@, so program and
        // arguments pass through without being split or expanded again. A failing prefix stops the
        // program from starting, and exec keeps the process id, so signals and resource usage
        // still concern the program itself.
        shell_command = options.shell_prefix + " && exec \"$0\" \"$@\"";
    }
    std::string program_copy = program;
    std::vector<std::string> argument_copies = options.arguments;
    const bool own_group = !options.signal_when_file.empty();

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(in_pipe[0]);
        // If the child kept this write end, its own standard input would never reach end of file.
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        // An ignored signal stays ignored across exec, and the parent ignores SIGPIPE from its
        // first call on; the program must start with the default action.
        signal(SIGPIPE, SIG_DFL);
        if (own_group) setpgid(0, 0);
        if (chdir(cwd.c_str()) != 0) _exit(125);
        char sh[] = "/bin/sh", dash_c[] = "-c";
        std::vector<char*> argv;
        if (!shell_command.empty()) {
            argv.push_back(sh);
            argv.push_back(dash_c);
            argv.push_back(shell_command.data());
        }
        argv.push_back(program_copy.data());
        for (std::string& argument : argument_copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // No PATH search takes place, and a relative program path is resolved in cwd because chdir
        // came first. Reaching the next line means exec failed: status 124, against 125 for a
        // failed chdir.
        execve(argv[0], argv.data(), envp.data());
        _exit(124);
    }
    // Set on both sides, so that the group exists whichever runs first.
    if (own_group) setpgid(pid, pid);
    bool signal_sent = false;
    // How often the signal's file is looked for.
    constexpr int kSignalPollMilliseconds = 20;
    close(in_pipe[0]);
    // While the parent held a write end open, reading that pipe would never report end of file and
    // the loop below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A child may exit without reading its input; the write then fails with EPIPE and closes the
    // pipe instead of killing the test process.
    signal(SIGPIPE, SIG_IGN);

    ProgramResult result;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    bool out_open = true, err_open = true;
    char buffer[65536];
    // Both outputs are watched together, so a child that fills one pipe is not left blocked while
    // the parent waits on the other. Unsent input does not keep the loop going.
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        int out_index = -1, err_index = -1, in_index = -1;
        if (out_open) {
            fds[n] = {out_pipe[0], POLLIN, 0};
            out_index = n++;
        }
        if (err_open) {
            fds[n] = {err_pipe[0], POLLIN, 0};
            err_index = n++;
        }
        if (in_fd >= 0) {
            fds[n] = {in_fd, POLLOUT, 0};
            in_index = n++;
        }
        // Until the signal is sent, poll wakes every 20 ms even without traffic, to look for the
        // file; afterwards it waits without limit.
        const bool watching = own_group && !signal_sent;
        const int ready =
            poll(fds, static_cast<nfds_t>(n), watching ? kSignalPollMilliseconds : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watching) {
            std::error_code ec;
            if (std::filesystem::exists(options.signal_when_file, ec)) {
                // A negative pid addresses the process group that setpgid created with the child
                // as its leader.
                kill(options.signal_to_group ? -pid : pid, options.signal_to_send);
                signal_sent = true;
            }
        }
        if (in_index >= 0 && fds[in_index].revents) {
            const ssize_t w = write(in_fd, input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            // A write may take only part of the input; the end is closed after the last byte or on
            // an error, which gives the child its end of file.
            if (w < 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        auto drain = [&](int index, int fd, bool& open, std::string& sink) {
            // Hang-ups count as events too, so what remains in the pipe is still read until read
            // returns 0 and marks the stream closed.
            if (index < 0 || !fds[index].revents) return;
            const ssize_t r = read(fd, buffer, sizeof buffer);
            if (r > 0)
                sink.append(buffer, static_cast<size_t>(r));
            else
                open = false;
        };
        drain(out_index, out_pipe[0], out_open, result.out);
        drain(err_index, err_pipe[0], err_open, result.err);
    }
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, where getrusage would mix in children from
    // earlier runs.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.peak_kilobytes = usage.ru_maxrss;
    if (WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exit_status = 128 + WTERMSIG(status);
    return result;
}

ProgramResult run_starprofile(const std::filesystem::path& cwd, const std::string& input,
                              const ProgramOptions& options) {
    return run_program(STARPROFILE_BINARY, cwd, input, options);
}

std::map<std::string, std::string> directory_snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = std::filesystem::relative(entry.path(), root).string();
        // Links are tested first because is_directory follows them and would report a linked
        // directory as a plain one.
        if (entry.is_symlink()) {
            entries[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            entries[name] = "directory";
        } else {
            entries[name] = read_text_file(entry.path());
        }
    }
    return entries;
}

ProgramResult run_starprofile_run(const std::filesystem::path& cwd,
                                  const std::vector<std::string>& arguments,
                                  ProgramOptions options) {
    options.arguments = arguments;
    return run_program(STARPROFILE_RUN_BINARY, cwd, "", options);
}

void write_text_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream s;
    // An empty file sets the failbit on s, not on in; the result is then simply an empty string.
    s << in.rdbuf();
    return s.str();
}

std::string stub_python_path(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const auto python = dir / "python";
    write_text_file(python,
                    "#!/bin/sh\n"
                    "# Stands in for the fits: records which profile files exist at each run.\n"
                    "present=\"\"\n"
                    "for f in ab_profile.dat ac_profile.dat bc_profile.dat; do\n"
                    "  [ -e \"$f\" ] && present=\"$present $f\"\n"
                    "done\n"
                    "echo \"run:$present\" >> python_runs.log\n"
                    "exit 0\n");
    // The owner's execute bit is what lets a PATH lookup run the script.
    std::filesystem::permissions(python, std::filesystem::perms::owner_all);
    return dir.string() + ":/usr/bin:/bin";
}

std::string real_python_path() {
    // The first python on the inherited PATH may lack the packages; Debian's
    // /usr/bin/python3 is where python3-numpy & co install them.
    static const std::string answer = [] {
        // The imports are tried once per process, and the static keeps the answer, empty or not,
        // for later calls.
        if (std::system("/usr/bin/python3 -c 'import numpy, scipy, matplotlib' >/dev/null 2>&1") !=
            0)
            return std::string();
        const auto dir = std::filesystem::temp_directory_path() / "starprofile-real-python";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // create_symlink fails on an existing name, and this directory has a fixed name that
        // outlives the process, so a link from an earlier run is removed first.
        std::filesystem::remove(dir / "python", ec);
        std::filesystem::create_symlink("/usr/bin/python3", dir / "python", ec);
        return dir.string() + ":/usr/bin:/bin";
    }();
    return answer;
}
