/*
 * Builds a ServeError's long text by visiting its reason and calling that alternative's own text
 * function; an error_code gives its system message.
 */
#include "server/serve_error.hpp"

#include "base/overloaded.hpp"

namespace quarrytide {

std::string to_long_text(const ServeError& error) {
  return std::visit(Overloaded{
                        [](const Fault& fault) { return fault_chain_text(fault); },
                        [](const Restarting& restarting) { return write_restarting(restarting); },
                        [](const SettingsError& settings) { return to_long_text(settings); },
                        [](const ConfigurationError& configuration) { return to_text(configuration); },
                        [](const StateError& state) { return to_long_text(state); },
                        [](const std::error_code& code) { return code.message(); },
                    },
                    error.reason);
}

}  // namespace quarrytide
