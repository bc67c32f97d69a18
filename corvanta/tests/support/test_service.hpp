// A service whose plans the test writes: each piece is handed to `plan_for`, which returns the
// plan to run; `render` and `limits` stand in for a dialect and computed limits. Targets are made
// from a URL text with the usual options.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <corvanta/plan.hpp>
#include <corvanta/send_context.hpp>
#include <corvanta/service.hpp>
#include <corvanta/target.hpp>
#include <corvanta/url.hpp>

namespace corvanta::testing {

class TestService final : public Service {
 public:
  using PlanFor = std::function<Plan(SendContext&, const PieceContext&)>;
  PlanFor plan_for = [](SendContext&, const PieceContext&) { return Plan::done(); };
  std::function<std::optional<std::string>(std::string_view, BodyFormat)> render;
  std::optional<MessageLimits> limits;
  bool render_first = false;
  mutable std::vector<std::string> bodies;  // the body of each piece sent

  std::string describe() const override { return "TestService"; }
  Plan send(SendContext& context, const PieceContext& piece) const override {
    bodies.push_back(piece.body);
    return plan_for(context, piece);
  }
  std::optional<MessageLimits> message_limits(std::string_view, std::string_view, BodyFormat,
                                              const SendContext&) const override {
    return limits;
  }
  std::optional<std::string> render_body(std::string_view text, BodyFormat format) const override {
    return render ? render(text, format) : std::nullopt;
  }
  bool split_after_render() const override { return render_first; }
};

inline constexpr BodyFormat test_formats[] = {BodyFormat::Text};

inline ServiceDescriptor test_descriptor(std::string_view id = "test", Duration min_interval = {}) {
  return ServiceDescriptor{.min_interval = min_interval, .id = id, .name = "Test", .body_formats = test_formats,
                           .title_max = 0, .body_max = 0, .attachments = true};
}

// A target of `descriptor` for a URL such as "test://host?retry=2&tag=ops"; the service is
// returned through `service` so the test can program it.
inline DeliveryTarget test_target(const ServiceDescriptor& descriptor, std::string_view url_text,
                                  TestService** service = nullptr) {
  auto owned = std::make_unique<TestService>();
  if (service != nullptr) *service = owned.get();
  const auto url = parse_common_url_options(url_text, false);
  return make_target(descriptor, std::move(owned), *url);
}

}  // namespace corvanta::testing
