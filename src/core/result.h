#pragma once

#include <tl/expected.hpp>

namespace sonterra {

// Everything that can fail returns one of these: the value, or a typed error.
template <class T, class E>
using Result = tl::expected<T, E>;

template <class E>
[[nodiscard]] constexpr tl::unexpected<std::decay_t<E>> fail(E&& error) {
    return tl::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace sonterra
