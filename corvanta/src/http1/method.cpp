/*
 * Maps each Method to its request-line token in upper case and, separately, to a capitalised
 * display name, with one switch per function.
 */
#include <corvanta/http1/method.hpp>

namespace corvanta {

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
    case Method::Head: return "HEAD";
    case Method::Options: return "OPTIONS";
    case Method::Update: return "UPDATE";
  }
  // Reached only for a value outside the listed enumerators, which falls back to GET so the
  // function always returns a name.
  return "GET";
}

std::string_view describe_method(Method method) {
  switch (method) {
    case Method::Get: return "Get";
    case Method::Post: return "Post";
    case Method::Put: return "Put";
    case Method::Patch: return "Patch";
    case Method::Delete: return "Delete";
    case Method::Head: return "Head";
    case Method::Options: return "Options";
    case Method::Update: return "Update";
  }
  // The same fallback for display names: an unlisted value reads as "Get".
  return "Get";
}

}  // namespace corvanta
