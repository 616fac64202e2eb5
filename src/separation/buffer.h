#pragma once

#include <cstddef>
#include <vector>

namespace sonterra::separation {

// `count` zeros, with large buffers asked to live on huge pages: a four-minute song's
// buffers take some 300,000 ordinary pages, and touching each costs a page fault.
std::vector<float> zeroed_buffer(std::size_t count);

}  // namespace sonterra::separation
