#pragma once

#include <string>
#include <string_view>

#include "io/particle_set.h"

/// The one place where starprofile-run reads a catalogue named on its command
/// line. "-" is standard input, which must then be a regular file (a
/// redirect, not a pipe: the nine-column reader reads twice).
///
/// Throws StarprofileError as read_catalogue (io/catalogue.h) does. A bad
/// record's error also names, in `place`, the line where that record begins
/// ("line 7") and its `detail` quotes that line.
void read_input_catalogue(const std::string& path, ParticleSet& set);

/// Where record `record` (from 1) of a nine-column catalogue begins: the
/// first non-blank line after the lines that records 1 .. record-1 took.
struct RecordLine {
    bool found = false;
    int64_t line = 0;  // from 1
    std::string text;  // the line, at most kRecordTextLimit characters shown
};

constexpr size_t kRecordTextLimit = 120;

/// Reads the file again to find the record's first line. Not found when the
/// file cannot be opened or the records before it no longer read.
RecordLine locate_record_line(std::string_view path, int64_t record);
