#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

/// A one-line indicator on standard error while a catalogue is read and
/// analysed: "<catalogue>: <stage> <seconds> s", redrawn in place and
/// erased at the end. It appears only when enabled (the caller enables it for
/// a terminal) and only once the work has taken kProgressDelay, so small
/// catalogues leave no trace.
struct Progress {
    bool enabled = false;
    std::thread painter;
    std::mutex mutex;
    std::condition_variable wake;
    std::string label;
    std::string stage;
    bool stopping = false;
    bool shown = false;
    std::chrono::steady_clock::time_point started;
};

constexpr std::chrono::milliseconds kProgressDelay{700};
constexpr std::chrono::milliseconds kProgressInterval{250};

/// Starts the indicator for `label` at `stage` (does nothing unless enabled;
/// a thread that cannot be had leaves it off).
/// REQUIRES: not running.
void start_progress(Progress& progress, std::string label, std::string stage);

/// Names the stage now under way.
void set_progress_stage(Progress& progress, std::string stage);

/// Erases the line when it was shown and stops the indicator; nothing is
/// written to standard error by it afterwards. Does nothing when not running.
void stop_progress(Progress& progress);
