// Changes process environment variables for one test and puts every one back as it was when the
// object goes out of scope. Tests that touch the environment run on the main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace quarrytide {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment();

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace quarrytide
