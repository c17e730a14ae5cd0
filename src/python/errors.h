#pragma once

#include <exception>

/// The module's translation of the core's failures into Python exceptions,
/// registered with pybind11 (which already maps std::bad_alloc to
/// MemoryError):
///   MemoryError  a reservation failed (the place and the bytes asked for)
///   OSError      the catalogue cannot be opened (with errno and the file
///                name, so FileNotFoundError, PermissionError, ...), holds no
///                particle line, is not a regular file, or changed while it
///                was read; an output failure
///   ValueError   a record cannot be read (the message names the file and the
///                record, counted from 1 as the classic program's line
///                number), too many records, any other fault of the input, a
///                bad setting
/// The message is the core's one-line description of the failure.
void translate_core_error(std::exception_ptr failure);
