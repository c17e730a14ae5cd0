#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <vector>

#include "python/columns.h"

namespace py = pybind11;

/// An array's shape as Python writes it: "(4,)", "(4, 2)".
std::string shape_text(const py::array& array);

/// The argument `name` of `function` as a RealColumn. Takes whatever NumPy
/// makes an array of (an ndarray, a list, ...). A native float64 or float32
/// array is read where it lies, at any stride; float16 and integer arrays are
/// converted to float64 first (as NumPy's astype does: exact for float16 and
/// for integers up to 2^53), and so are arrays of non-native byte order.
/// `keep` receives the array the column points into, which must outlive every
/// read of the column. Throws py::value_error naming the argument when it is
/// not one-dimensional or not of a real numeric type (bool, complex, object,
/// text, dates, long double).
RealColumn real_column(py::handle object, const char* function, const char* name, py::object& keep);

/// A one-dimensional NumPy array that takes over `values` without copying:
/// a capsule owns the vector and frees it with the last reference to the
/// array, whatever becomes of the object the array was handed out with.
template <typename T>
py::array owning_array(std::vector<T>&& values) {
    if (values.empty()) return py::array_t<T>(0);
    auto owner = std::make_unique<std::vector<T>>(std::move(values));
    T* const data = owner->data();
    const py::ssize_t size = static_cast<py::ssize_t>(owner->size());
    py::capsule base(owner.get(), [](void* p) { delete static_cast<std::vector<T>*>(p); });
    owner.release();
    return py::array_t<T>(size, data, base);
}
