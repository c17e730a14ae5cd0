#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

/// Helpers for tests that run the real binaries.

/// A fresh directory under the system temp dir, removed (with its contents)
/// when the object goes, also when the test fails.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

struct ProgramResult {
    int exit_status = -1;  // exit code, or 128 + signal number
    std::string out;
    std::string err;
    long peak_kilobytes = 0;  // the child's largest resident set (ru_maxrss)
};

struct ProgramOptions {
    /// Replaces PATH for the child when not empty.
    std::string path_variable;
    /// Extra "NAME=value" entries for the child's environment.
    std::vector<std::string> environment;
    /// Shell commands run before exec in the child via /bin/sh -c '... exec "$0" "$@"',
    /// e.g. "ulimit -v 200000".
    std::string shell_prefix;
    /// The program's arguments (argv[1] on); none by default.
    std::vector<std::string> arguments;
    /// When not empty: the program runs in a process group of its own, and
    /// once this file exists `signal_to_send` goes to that whole group, as a
    /// terminal sends Ctrl-C to its foreground job.
    std::filesystem::path signal_when_file;
    int signal_to_send = 2;  // SIGINT
    /// False: the signal goes to the program's process alone (kill PID).
    bool signal_to_group = true;
};

/// Runs `program` with options.arguments in `cwd` with `input` on standard
/// input, collecting standard output, standard error and the exit status.
ProgramResult run_program(const std::string& program, const std::filesystem::path& cwd,
                          const std::string& input, const ProgramOptions& options = {});

/// Runs starprofile (the built binary) as above.
ProgramResult run_starprofile(const std::filesystem::path& cwd, const std::string& input,
                              const ProgramOptions& options = {});

/// Every entry under `root` by its relative name: regular files with their
/// contents, directories as "directory", symbolic links as "link to <target>".
/// Two equal snapshots mean nothing was created, removed or changed.
std::map<std::string, std::string> directory_snapshot(const std::filesystem::path& root);

/// Runs starprofile-run (the built binary) with `arguments` and no input.
ProgramResult run_starprofile_run(const std::filesystem::path& cwd,
                                  const std::vector<std::string>& arguments,
                                  ProgramOptions options = {});

void write_text_file(const std::filesystem::path& path, const std::string& text);
std::string read_text_file(const std::filesystem::path& path);

/// A directory holding only a "python" that records each run (appends the
/// names of the profile files present to python_runs.log in the working
/// directory) and exits 0; with it first on PATH the fits are skipped.
std::string stub_python_path(const std::filesystem::path& dir);

/// The PATH that has a python with NumPy, SciPy and Matplotlib first, or ""
/// when this machine has none.
std::string real_python_path();

/// True in a build with AddressSanitizer, where an address-space limit
/// (ulimit -v) cannot be used.
constexpr bool built_with_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}
