// Sets the process-wide output style for one test and puts the earlier style back when it ends,
// so that a test which turns on JSON lines or colour leaves the next test in the same process
// as it found it.
#pragma once

#include "base/style.hpp"

namespace quarrytide {

class ScopedStyleFlags {
 public:
  explicit ScopedStyleFlags(StyleFlags flags) : previous_(style_flags()) { replace_style_flags_for_test(flags); }
  ~ScopedStyleFlags() { replace_style_flags_for_test(previous_); }
  ScopedStyleFlags(const ScopedStyleFlags&) = delete;
  ScopedStyleFlags& operator=(const ScopedStyleFlags&) = delete;

 private:
  StyleFlags previous_;
};

}  // namespace quarrytide
