/*
 * Reads a Python object as a one-dimensional column of real numbers, in place when its type allows
 * and through a converted copy otherwise. The result is a raw pointer with a length, a stride in
 * bytes and an element width, while the memory behind it belongs to the array handed back through
 * keep. Refusals share one helper, so their messages start with the function and argument names.
 */
#include "python/numpy_arrays.h"

#include <string>

namespace {

[[noreturn]] void reject(const char* function, const char* name, const std::string& problem) {
    throw py::value_error(std::string(function) + ": " + name + " " + problem);
}

}  // namespace

std::string shape_text(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < array.ndim(); ++d) {
        if (d > 0) text += ", ";
        text += std::to_string(array.shape(d));
    }
    if (array.ndim() == 1) text += ",";
    return text + ")";
}

RealColumn real_column(py::handle object, const char* function, const char* name,
                       py::object& keep) {
    py::array array = py::array::ensure(object);
    if (!array) reject(function, name, "cannot be read as a NumPy array");
    if (array.ndim() != 1) {
        reject(function, name,
               "must be one-dimensional; got an array of shape " + shape_text(array));
    }
    py::dtype type = array.dtype();
    const char kind = type.kind();
    const py::ssize_t width = type.itemsize();
    const bool native = type.attr("isnative").cast<bool>();
    const bool direct_float = kind == 'f' && (width == 8 || width == 4);
    const bool converted =
        (kind == 'f' && width == 2) || kind == 'i' || kind == 'u' || (direct_float && !native);
    if (!direct_float && !converted) {
        reject(function, name,
               "must hold real numbers (float64 or float32); got dtype " +
                   py::str(type).cast<std::string>());
    }
    // A byte-swapped float32 array keeps its 4-byte width and changes only its byte order; float16
    // and integers become 8-byte float64.
    if (!native || !direct_float) {
        array = array.attr("astype")(direct_float ? type.attr("newbyteorder")("=")
                                                  : py::dtype::of<double>());
    }
    RealColumn column;
    column.data = static_cast<const char*>(array.data());
    column.length = static_cast<int64_t>(array.shape(0));
    column.stride = static_cast<int64_t>(array.strides(0));
    column.element_bytes = static_cast<int32_t>(array.itemsize());
    // Moving passes on the reference, not the buffer, so the pointer stored above stays valid.
    keep = std::move(array);
    return column;
}
