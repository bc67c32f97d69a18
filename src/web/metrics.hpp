// GET /metrics: the Prometheus text exposition (format 0.0.4) of the server, each collection,
// each repository and each step, computed afresh on every request from the health report and the
// stored inventories. Sixteen gauge families; a family without samples is left out whole.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.hpp"
#include "health/collection_health.hpp"
#include "state/inventory.hpp"
#include "web/web_message.hpp"

namespace quarrytide {

struct ServerContext;

enum class MetricFamily : std::uint8_t {
  ProcessStartTime,
  BuildInfo,
  CollectionStatus,
  CollectionRunning,
  Issues,
  NewestSnapshot,
  BehindSince,
  RepositoryStatus,
  Snapshots,
  StoredBytes,
  SnapshotFiles,
  SnapshotProcessedBytes,
  SnapshotAddedBytes,
  SnapshotDuration,
  LastSuccess,
  ConsecutiveFailures,
};
inline constexpr std::size_t metric_family_count = 16;

// "process_start_time_seconds", else "quarrytide_" and the family's suffix.
[[nodiscard]] std::string metric_name(MetricFamily family);
// The family's help text in the current language, as the catalog gives it (the level legend for
// the two status families).
[[nodiscard]] std::string metric_help_message(MetricFamily family);

using MetricLabel = std::pair<std::string_view, std::string_view>;

// The sample lines written so far, by family.
using MetricSamples = std::array<std::string, metric_family_count>;

// Appends one sample line to the family: its name, the labels (values escaped) in braces when
// there are any, one space and the value in plain decimal with the fewest digits that read back.
void write_metric_samples(MetricSamples& samples, MetricFamily family, std::span<const MetricLabel> labels,
                          double value);

// What the exposition is computed from. `inventory` gives the stored inventory of a collection's
// repository (by the primary's and the repository's profile names), null when there is none.
struct MetricsSource {
  Timestamp started_at;
  std::string_view version;
  std::span<const CollectionHealth> report;
  std::function<SharedInventory(std::string_view collection, std::string_view repository)> inventory;
};

// The exposition text in the current language; every line ends with a line feed.
[[nodiscard]] std::string metrics_text(const MetricsSource& source);

// The answer for the current configuration: 200 "text/plain; version=0.0.4". Blocking: reads the
// state store.
[[nodiscard]] WebResponse render_metrics(const ServerContext& server);

// The handler: `render_metrics` on the blocking pool under the request's language.
Handler metrics_handler(std::shared_ptr<ServerContext> server);

}  // namespace quarrytide
