/*
 * Holds the two output streams and the descriptor that answers questions, each readable from any
 * thread, and lets tests repoint all three at once. A write goes out through write_all under the
 * stream's own lock.
 */
#include "base/terminal.hpp"

#include "sys/stream_io.hpp"

namespace quarrytide {

namespace {
// Descriptor 0 until a test repoints it. It is atomic because other threads may read it meanwhile.
std::atomic<int> input_descriptor{0};
}

void OutputStream::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  write_locked(bytes);
}

bool OutputStream::write_locked(std::string_view bytes) {
  return sys::write_all(descriptor(), bytes).has_value();
}

OutputStream& standard_output() {
  // Never destroyed: other threads may still write while the process exits.
  static auto* stream = new OutputStream(1);
  return *stream;
}

OutputStream& standard_error() {
  static auto* stream = new OutputStream(2);
  return *stream;
}

int standard_input_descriptor() { return input_descriptor.load(std::memory_order_acquire); }

void redirect_standard_streams_for_test(int input, int output, int error) {
  input_descriptor.store(input, std::memory_order_release);
  standard_output().set_descriptor(output);
  standard_error().set_descriptor(error);
}

}  // namespace quarrytide
