#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

namespace py = pybind11;

/// Keyword values taken as Python objects and converted here, so that a value
/// of the wrong type is refused by a TypeError that names the function and the
/// keyword (pybind11's own refusal lists every argument of the call, arrays
/// included). Each throws py::type_error "<function>: <name> must be ...; got
/// <type>".

/// A real number (int, float, NumPy scalars; not bool or text).
double real_keyword(py::handle value, const char* function, const char* name);

/// None, or as real_keyword.
std::optional<double> optional_real_keyword(py::handle value, const char* function,
                                            const char* name);

/// An integer (anything operator.index takes; not bool).
int64_t integer_keyword(py::handle value, const char* function, const char* name);

/// An integer from 0 to 2^64 - 1 (py::value_error outside).
uint64_t unsigned_keyword(py::handle value, const char* function, const char* name);

/// True or False (also NumPy's bool).
bool bool_keyword(py::handle value, const char* function, const char* name);

/// A str.
std::string text_keyword(py::handle value, const char* function, const char* name);

/// None (as "") or a str.
std::string optional_text_keyword(py::handle value, const char* function, const char* name);
