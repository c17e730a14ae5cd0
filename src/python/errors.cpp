/*
 * Turns a core failure into a pending Python exception. The public function unpacks the exception
 * pointer, set_python_error picks the Python class from the error's kind, and set_os_error builds
 * the OSError. All of it calls the Python C API, so the interpreter lock must be held.
 */
#include "python/errors.h"

#include <Python.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"

namespace {

// With a number, the arguments (number, reason, path) take the place of `text`: ENOENT and a path
// give FileNotFoundError with its filename set.
void set_os_error(int error_number, const std::string& text, const std::string& path) {
    if (error_number == 0) {
        PyErr_SetString(PyExc_OSError, text.c_str());
        return;
    }
    // OSError(errno, strerror, filename) becomes the matching subclass.
    PyObject* filename =
        PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
    PyObject* arguments =
        filename == nullptr
            ? nullptr
            : Py_BuildValue("(isO)", error_number, std::strerror(error_number), filename);
    if (arguments != nullptr) PyErr_SetObject(PyExc_OSError, arguments);
    // PyErr_SetObject and the "O" format hold references of their own, so both are released here;
    // the X forms accept null.
    Py_XDECREF(arguments);
    Py_XDECREF(filename);
    // A failed decode or build keeps the exception it raised; the plain text serves only if none
    // was set.
    if (arguments == nullptr && !PyErr_Occurred()) PyErr_SetString(PyExc_OSError, text.c_str());
}

void set_python_error(const Error& e, const char* text) {
    switch (e.kind) {
        case ErrorKind::Allocation:
            PyErr_SetString(PyExc_MemoryError, text);
            return;
        case ErrorKind::NoParticles:
        case ErrorKind::CannotOpen:
        case ErrorKind::NotRegularFile:
        case ErrorKind::CatalogueChanged:
        case ErrorKind::Output:
            set_os_error(e.error_number, text, e.subject);
            return;
        case ErrorKind::Catalogue:
            // The general reader's failures to open or read a file carry
            // their errno; the others are faults of the catalogue's content.
            if (e.error_number != 0) {
                set_os_error(e.error_number, text, e.subject);
                return;
            }
            PyErr_SetString(PyExc_ValueError, text);
            return;
        case ErrorKind::BadRecord:
        case ErrorKind::TooManyParticles:
        case ErrorKind::Input:
        case ErrorKind::Usage:
            PyErr_SetString(PyExc_ValueError, text);
            return;
    }
    PyErr_SetString(PyExc_RuntimeError, text);
}

}  // namespace

void translate_core_error(std::exception_ptr failure) {
    try {
        // An exception of another type leaves this function, which tells pybind11 to try its next
        // translator.
        if (failure) std::rethrow_exception(failure);
    } catch (const StarprofileError& error) {
        set_python_error(error.error(), error.what());
    }
}
