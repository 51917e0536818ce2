#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <utility>
#include <vector>

namespace vlmip_python {

// A numpy array over values, which move into the array's base object: the array owns the
// library's buffer, nothing is copied.
template <class T>
pybind11::array_t<T> arrayOwning(std::vector<T>&& values, const std::vector<pybind11::ssize_t>& shape)
{
    auto* held = new std::vector<T>(std::move(values));
    const pybind11::capsule base(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return pybind11::array_t<T>(shape, held->data(), base);
}

// A read-only numpy array over memory that owner keeps alive as long as the array lives.
template <class T>
pybind11::array_t<T> readOnlyArray(const T* data, const std::vector<pybind11::ssize_t>& shape,
                                   std::shared_ptr<const void> owner)
{
    auto* held = new std::shared_ptr<const void>(std::move(owner));
    const pybind11::capsule base(held, [](void* p) { delete static_cast<std::shared_ptr<const void>*>(p); });
    pybind11::array_t<T> array(shape, data, base);
    array.attr("flags").attr("writeable") = false;
    return array;
}

} // namespace vlmip_python
