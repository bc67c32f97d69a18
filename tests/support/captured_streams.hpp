// Points the program's standard input, output and error at pipes for one test and gives back
// what was written; restores the streams it replaced at the end.
#pragma once

#include <string>

namespace quarrytide {

class CapturedStreams {
 public:
  CapturedStreams();
  ~CapturedStreams();
  CapturedStreams(const CapturedStreams&) = delete;
  CapturedStreams& operator=(const CapturedStreams&) = delete;

  // Everything written since the last call.
  std::string take_out();
  std::string take_err();

  // Writes to the program's standard input; `close_input` ends it.
  void type(const std::string& text);
  void close_input();

 private:
  int previous_[3];
  int input_[2];
  int output_[2];
  int error_[2];
};

}  // namespace quarrytide
