/*
 * Repaints one status line on standard error from a thread of its own while the caller works.
 * start_progress sets the fields before that thread exists, so it takes no lock; afterwards the
 * stage and the stop flag change under the mutex, which the painter gives up while it waits. A
 * joinable painter is the sign that the indicator runs.
 */
#include "run/progress.h"

#include <unistd.h>

#include <cstdio>
#include <exception>

namespace {

// Carriage return, the text, then "erase to the end of the line".
void paint(const std::string& text) {
    const std::string line = "\r" + text + "\x1b[K";
    // A lost indicator line is no failure of the run.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

void paint_loop(Progress& progress) {
    std::unique_lock lock(progress.mutex);
    while (!progress.stopping) {
        // A stop ends this wait early; the flag is then tested again so that nothing more is
        // painted than the final erase.
        progress.wake.wait_for(lock, kProgressInterval);
        if (progress.stopping) break;
        const auto elapsed = std::chrono::steady_clock::now() - progress.started;
        if (elapsed < kProgressDelay) continue;
        const double seconds = std::chrono::duration<double>(elapsed).count();
        char time[32];
        std::snprintf(time, sizeof time, " %.1f s", seconds);
        paint(progress.label + ": " + progress.stage + time);
        progress.shown = true;
    }
    if (progress.shown) paint("");
}

}  // namespace

void start_progress(Progress& progress, std::string label, std::string stage) {
    if (!progress.enabled || progress.painter.joinable()) return;
    progress.label = std::move(label);
    progress.stage = std::move(stage);
    progress.stopping = false;
    progress.shown = false;
    progress.started = std::chrono::steady_clock::now();
    try {
        // When no thread can be had the painter stays unjoinable, so the later calls return at
        // once.
        progress.painter = std::thread(paint_loop, std::ref(progress));
    } catch (const std::exception&) {
    }
}

void set_progress_stage(Progress& progress, std::string stage) {
    if (!progress.painter.joinable()) return;
    std::lock_guard lock(progress.mutex);
    progress.stage = std::move(stage);
}

void stop_progress(Progress& progress) {
    if (!progress.painter.joinable()) return;
    {
        std::lock_guard lock(progress.mutex);
        progress.stopping = true;
    }
    progress.wake.notify_all();
    progress.painter.join();
}
