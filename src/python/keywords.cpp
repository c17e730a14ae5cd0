/*
 * Converts single Python keyword values to C++ types, testing the type before any conversion so
 * that a refusal can name the function and the keyword. The numeric converters rule out bools
 * first, and the integer ones share index_of, then narrow the Python int to 64 bits. A wrong type
 * ends in refuse as a TypeError, an integer that does not fit as a ValueError.
 */
#include "python/keywords.h"

namespace {

[[noreturn]] void refuse(py::handle value, const char* function, const char* name,
                         const char* wanted) {
    throw py::type_error(std::string(function) + ": " + name + " must be " + wanted + "; got " +
                         py::str(py::type::of(value).attr("__name__")).cast<std::string>());
}

// Python's bool is a subclass of int, so without this test True would pass as the number 1.
bool is_bool(py::handle value) {
    return py::isinstance<py::bool_>(value) ||
           py::isinstance(value, py::module_::import("numpy").attr("bool_"));
}

// The value as a Python int (operator.index); bools are refused.
py::object index_of(py::handle value, const char* function, const char* name) {
    if (is_bool(value) || !py::hasattr(value, "__index__")) {
        refuse(value, function, name, "an integer");
    }
    return py::module_::import("operator").attr("index")(value);
}

}  // namespace

double real_keyword(py::handle value, const char* function, const char* name) {
    const py::object real = py::module_::import("numbers").attr("Real");
    if (is_bool(value) || !py::isinstance(value, real)) {
        refuse(value, function, name, "a real number");
    }
    // Other Real types go through their own float conversion: Fraction(1, 2) becomes 0.5. NaN and
    // infinity pass, so limits on the value are the caller's to check.
    return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

std::optional<double> optional_real_keyword(py::handle value, const char* function,
                                            const char* name) {
    if (value.is_none()) return std::nullopt;
    const py::object real = py::module_::import("numbers").attr("Real");
    if (is_bool(value) || !py::isinstance(value, real)) {
        refuse(value, function, name, "None or a real number");
    }
    return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

int64_t integer_keyword(py::handle value, const char* function, const char* name) {
    // The Python int has no size limit, so only the cast below can find it too large: 2**63 is
    // refused here but accepted by unsigned_keyword.
    const py::object index = index_of(value, function, name);
    try {
        return index.cast<int64_t>();
    } catch (const py::cast_error&) {
        throw py::value_error(std::string(function) + ": " + name + " is out of range; got " +
                              py::str(index).cast<std::string>());
    }
}

uint64_t unsigned_keyword(py::handle value, const char* function, const char* name) {
    const py::object index = index_of(value, function, name);
    try {
        return index.cast<uint64_t>();
    } catch (const py::cast_error&) {
        // Drops a Python error that the failed cast may have left pending, before py::str calls
        // into the interpreter again.
        PyErr_Clear();
        throw py::value_error(std::string(function) + ": " + name +
                              " must be from 0 to 2**64 - 1; got " +
                              py::str(index).cast<std::string>());
    }
}

bool bool_keyword(py::handle value, const char* function, const char* name) {
    if (!is_bool(value)) refuse(value, function, name, "True or False");
    return py::bool_(py::reinterpret_borrow<py::object>(value)).cast<bool>();
}

std::string text_keyword(py::handle value, const char* function, const char* name) {
    if (!py::isinstance<py::str>(value)) refuse(value, function, name, "a str");
    return value.cast<std::string>();
}

std::string optional_text_keyword(py::handle value, const char* function, const char* name) {
    // None and "" give the same result, so a caller cannot tell them apart.
    if (value.is_none()) return {};
    if (!py::isinstance<py::str>(value)) refuse(value, function, name, "None or a str");
    return value.cast<std::string>();
}
