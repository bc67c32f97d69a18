// The standard streams as the program's terminal output uses them. Each output stream has its
// own re-entrant lock, and a line reaches it as one write under that lock, so lines of
// different threads never interleave. Errors of writing are dropped: output is best effort.
// Tests point the streams at descriptors of their own.
#pragma once

#include <atomic>
#include <mutex>
#include <string_view>

namespace quarrytide {

class OutputStream {
 public:
  explicit OutputStream(int descriptor) : descriptor_(descriptor) {}

  // Taken around every write; the live area holds it across a whole draw.
  std::recursive_mutex& mutex() { return mutex_; }

  // One write of all the bytes under the lock; an error is dropped.
  void write(std::string_view bytes);

  // The same, for a caller that holds the lock; returns whether every byte was written.
  bool write_locked(std::string_view bytes);

  int descriptor() const { return descriptor_.load(std::memory_order_acquire); }
  void set_descriptor(int descriptor) { descriptor_.store(descriptor, std::memory_order_release); }

 private:
  std::atomic<int> descriptor_;
  std::recursive_mutex mutex_;
};

OutputStream& standard_output();
OutputStream& standard_error();

// The descriptor that answers questions (standard input unless a test changed it).
int standard_input_descriptor();

// Points standard input, output and error at other descriptors; for tests.
void redirect_standard_streams_for_test(int input, int output, int error);

}  // namespace quarrytide
