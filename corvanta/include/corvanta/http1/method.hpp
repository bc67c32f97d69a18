#pragma once
// The HTTP methods the client sends, with their names on the wire.

#include <string_view>

namespace corvanta {

enum class Method { Get, Post, Put, Patch, Delete, Head, Options, Update };

// "GET", "POST", ... as written in the request line.
[[nodiscard]] std::string_view method_name(Method method);
// The diagnostic form: the variant's name ("Get", "Post", ...).
[[nodiscard]] std::string_view describe_method(Method method);

}  // namespace corvanta
