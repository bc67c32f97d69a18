/*
 * Points the process's standard input, output and error at three close-on-exec pipes while a
 * CapturedStreams lives, then restores the descriptors it recorded before closing every pipe end.
 * A take returns only what has already been written, because the pipe is read without blocking;
 * type feeds the input pipe, and close_input lets a reader reach end of input.
 */
#include "support/captured_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "base/terminal.hpp"

namespace quarrytide {
namespace {

void make_pipe(int (&ends)[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Large enough for every test's output, so writes never block on a full pipe.
  fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
}

// The descriptor is non-blocking only for the loop: an empty pipe whose write end is still open
// would otherwise block forever, and here it ends the loop with a failed read. The old flags are
// put back afterwards.
std::string drain(int descriptor) {
  std::string text;
  int flags = fcntl(descriptor, F_GETFL);
  fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
  char buffer[4096];
  for (;;) {
    ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  fcntl(descriptor, F_SETFL, flags);
  return text;
}

}  // namespace

CapturedStreams::CapturedStreams()
    : previous_{standard_input_descriptor(), standard_output().descriptor(),
                standard_error().descriptor()} {
  make_pipe(input_);
  make_pipe(output_);
  make_pipe(error_);
  // The program gets the read end of the input pipe and the write ends of the output pipes; the
  // test keeps the other ends.
  redirect_standard_streams_for_test(input_[0], output_[1], error_[1]);
}

CapturedStreams::~CapturedStreams() {
  redirect_standard_streams_for_test(previous_[0], previous_[1], previous_[2]);
  for (int descriptor : {input_[0], input_[1], output_[0], output_[1], error_[0], error_[1]}) {
    if (descriptor >= 0) close(descriptor);
  }
}

std::string CapturedStreams::take_out() { return drain(output_[0]); }
std::string CapturedStreams::take_err() { return drain(error_[0]); }

void CapturedStreams::type(const std::string& text) {
  // A short write throws just like a failed one; nothing is retried.
  if (write(input_[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("write");
  }
}

// After this, the program's reads of standard input see end of file once the pipe is empty; the -1
// keeps the destructor from closing the descriptor again.
void CapturedStreams::close_input() {
  close(input_[1]);
  input_[1] = -1;
}

}  // namespace quarrytide
