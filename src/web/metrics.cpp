/*
 * Builds the Prometheus text exposition from a MetricsSource. metrics_text writes the process and
 * build gauges first. It then walks each collection's health: the issue counts, and, through
 * write_repository, the primary and then each target repository. Every sample goes through
 * write_metric_samples into its family's string inside Writer, so one family's lines stay together
 * although collections are visited one after another. At the end the families are emitted in enum
 * order, each under its HELP and TYPE lines; render_metrics supplies the source from the current
 * configuration, and metrics_handler runs it as a blocking task.
 */
#include "web/metrics.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <system_error>
#include <variant>

#include "base/i18n.hpp"
#include "base/version.hpp"
#include "engine/path_sets.hpp"
#include "health/health_report.hpp"
#include "profiles/configuration.hpp"
#include "runs/run_texts.hpp"
#include "server/server_context.hpp"
#include "web/handlers.hpp"

namespace quarrytide {

namespace {

struct FamilyFacts {
  std::string_view suffix;
  std::string_view help_key;  // empty for the level legend
};

// Indexed by the numeric value of MetricFamily, so the rows must stay in the enum's order. The two
// rows with an empty help key take the level legend as their help text.
constexpr std::array<FamilyFacts, metric_family_count> family_facts{{
    {"process_start_time_seconds", "metric-process-start-time-seconds"},
    {"build_info", "metric-build-info"},
    {"collection_status", ""},
    {"collection_running", "metric-collection-running"},
    {"issues", "metric-issues"},
    {"newest_snapshot_timestamp_seconds", "metric-newest-snapshot-timestamp-seconds"},
    {"behind_since_timestamp_seconds", "metric-behind-since-timestamp-seconds"},
    {"repository_status", ""},
    {"snapshots", "metric-snapshots"},
    {"stored_bytes", "metric-stored-bytes"},
    {"snapshot_files", "metric-snapshot-files"},
    {"snapshot_processed_bytes", "metric-snapshot-processed-bytes"},
    {"snapshot_added_bytes", "metric-snapshot-added-bytes"},
    {"snapshot_duration_seconds", "metric-snapshot-duration-seconds"},
    {"last_success_timestamp_seconds", "metric-last-success-timestamp-seconds"},
    {"consecutive_failures", "metric-consecutive-failures"},
}};

// Backslash, then double quote (label values only), then line feed.
void append_escaped(std::string& out, std::string_view text, bool quotes) {
  // Escapes byte by byte. With quotes true, the value a"b\c becomes a\"b\\c; with quotes false, as
  // for HELP text, a double quote is kept as it is.
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"' && quotes) {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

void append_value(std::string& out, double value) {
  // Plain decimal, shortest round trip: a double in fixed notation needs at most ~330 characters.
  std::array<char, 400> buffer{};
  // With fixed format and no precision, 1.5 stays "1.5" and 1e20 becomes "100000000000000000000".
  // The result's ptr marks the end of what was written, so no terminator is needed.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  out.append(buffer.data(), result.ptr);
}

double seconds_of(Timestamp time) {
  // Whole seconds plus the fraction, so 12 seconds and 500000000 nanoseconds give 12.5.
  return static_cast<double>(time.seconds) + static_cast<double>(time.nanoseconds) / 1'000'000'000.0;
}

// The gauge is the enum's underlying number, so the order of the HealthLevel values is what the
// exported numbers mean.
double level_number(HealthLevel level) { return static_cast<double>(static_cast<std::uint8_t>(level)); }

// Returns 2 when the primary repository is missing or cannot be opened. Returns 1 for the same
// cases on a target, or for a failing copy or a stale repository, and 0 for every other status.
double repo_status_number(const RepoStatus& status) {
  if (const auto* missing = std::get_if<repo_status::Missing>(&status.value)) return missing->primary ? 2 : 1;
  if (const auto* unopened = std::get_if<repo_status::CannotOpen>(&status.value)) return unopened->primary ? 2 : 1;
  if (std::holds_alternative<repo_status::CopyFailing>(status.value) ||
      std::holds_alternative<repo_status::Stale>(status.value)) {
    return 1;
  }
  return 0;
}

// Accumulates the sample lines per family. Its helpers fix the label names and their order:
// collection, then repository, then step.
struct Writer {
  MetricSamples samples;

  void collection(MetricFamily family, std::string_view name, double value) {
    const std::array labels{MetricLabel{"collection", name}};
    write_metric_samples(samples, family, labels, value);
  }
  void repository(MetricFamily family, std::string_view name, std::string_view repo, double value) {
    const std::array labels{MetricLabel{"collection", name}, MetricLabel{"repository", repo}};
    write_metric_samples(samples, family, labels, value);
  }
  void step(MetricFamily family, std::string_view name, std::string_view repo, std::string_view step, double value) {
    const std::array labels{MetricLabel{"collection", name}, MetricLabel{"repository", repo},
                            MetricLabel{"step", step}};
    write_metric_samples(samples, family, labels, value);
  }
};

// Writes the per-repository and per-step gauges of one repository. The collection label is the
// health's title; the repository label is the repository's profile name.
void write_repository(Writer& writer, const MetricsSource& source, const CollectionHealth& health,
                      const RepoSummary& repo) {
  const std::string_view name = health.title;
  const auto& primary = health.primary;
  // Only the primary repository gets the snapshot row, from the backup step the health keeps. For
  // a target the null pointer makes the loop skip that row.
  const std::array<std::pair<std::string_view, const std::optional<LastStep>*>, 5> steps{{
      {"snapshot", repo.name == primary.name ? &health.backup_step : nullptr},
      {"copy", &repo.copy},
      {"forget", &repo.forget},
      {"prune", &repo.prune},
      {"check", &repo.check},
  }};
  for (const auto& [step, entry] : steps) {
    // Skips both a row with no pointer and a row whose optional holds no last step.
    if (!entry || !*entry) continue;
    // The snapshot step reports only its failure count. The other steps also report last success,
    // but only once they have succeeded at least once.
    if (step != "snapshot" && (*entry)->last_ok) {
      writer.step(MetricFamily::LastSuccess, name, repo.name, step, seconds_of(*(*entry)->last_ok));
    }
    writer.step(MetricFamily::ConsecutiveFailures, name, repo.name, step, (*entry)->failures);
  }
  if (repo.latest_snapshot) writer.repository(MetricFamily::NewestSnapshot, name, repo.name, seconds_of(*repo.latest_snapshot));
  if (repo.lag && repo.lag->behind_since) {
    writer.repository(MetricFamily::BehindSince, name, repo.name, seconds_of(*repo.lag->behind_since));
  }
  writer.repository(MetricFamily::RepositoryStatus, name, repo.name, repo_status_number(repo.status));

  // The inventory is looked up by the primary's name and this repository's name. An unset callback
  // counts as no inventory, and then every inventory-derived gauge below is left out.
  const SharedInventory inventory = source.inventory ? source.inventory(primary.name, repo.name) : nullptr;
  if (!inventory || !inventory->result) return;
  const RepoInfo& listing = *inventory->result;
  writer.repository(MetricFamily::Snapshots, name, repo.name, static_cast<double>(listing.snapshots.size()));
  if (listing.stored) writer.repository(MetricFamily::StoredBytes, name, repo.name, static_cast<double>(*listing.stored));
  // Files, processed bytes, added bytes and duration all come from the newest snapshot's summary
  // totals. They are written together or not at all.
  if (const auto totals = newest_summary_totals(listing.snapshots)) {
    writer.repository(MetricFamily::SnapshotFiles, name, repo.name, static_cast<double>(totals->files));
    writer.repository(MetricFamily::SnapshotProcessedBytes, name, repo.name, static_cast<double>(totals->bytes));
    writer.repository(MetricFamily::SnapshotAddedBytes, name, repo.name, static_cast<double>(totals->added));
    writer.repository(MetricFamily::SnapshotDuration, name, repo.name, totals->duration);
  }
}

}  // namespace

// The process start time family keeps its bare conventional name. Every other family is prefixed,
// so Issues becomes quarrytide_issues.
std::string metric_name(MetricFamily family) {
  if (family == MetricFamily::ProcessStartTime) return std::string(family_facts[0].suffix);
  return "quarrytide_" + std::string(family_facts[static_cast<std::size_t>(family)].suffix);
}

std::string metric_help_message(MetricFamily family) {
  const auto key = family_facts[static_cast<std::size_t>(family)].help_key;
  // An empty key marks the two status families, whose help text is the level legend.
  return key.empty() ? level_value_legend() : message_text(key);
}

void write_metric_samples(MetricSamples& samples, MetricFamily family, std::span<const MetricLabel> labels,
                          double value) {
  // Appends to the family's own string. Emission order is decided later in metrics_text, so the
  // same family can be written from anywhere in the walk.
  std::string& out = samples[static_cast<std::size_t>(family)];
  out += metric_name(family);
  // With no labels the line is just name, space and value, as for the process start time.
  if (!labels.empty()) {
    out += '{';
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) out += ',';
      out += labels[i].first;
      out += "=\"";
      append_escaped(out, labels[i].second, true);
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  append_value(out, value);
  out += '\n';
}

std::string metrics_text(const MetricsSource& source) {
  Writer writer;
  write_metric_samples(writer.samples, MetricFamily::ProcessStartTime, {}, seconds_of(source.started_at));
  const std::array version{MetricLabel{"version", source.version}};
  // Build info is the constant 1, carrying the version as a label.
  write_metric_samples(writer.samples, MetricFamily::BuildInfo, version, 1);
  for (const auto& health : source.report) {
    writer.collection(MetricFamily::CollectionStatus, health.title, level_number(health.level));
    // 1 while the collection's running list is non-empty, else 0.
    writer.collection(MetricFamily::CollectionRunning, health.title, health.running.empty() ? 0 : 1);
    std::map<std::string_view, std::size_t> issues;  // byte order of the kind names
    // Issues of one kind collapse into one sample: three issues of the same kind give one line
    // with value 3. A kind with no issue writes no line.
    for (const auto& issue : health.issues) ++issues[issue_kind_name(issue.kind())];
    for (const auto& [kind, count] : issues) {
      const std::array labels{MetricLabel{"collection", health.title}, MetricLabel{"kind", kind}};
      write_metric_samples(writer.samples, MetricFamily::Issues, labels, static_cast<double>(count));
    }
    // The primary comes first and then each target, all under the collection's title.
    write_repository(writer, source, health, health.primary);
    for (const auto& target : health.targets) write_repository(writer, source, health, target);
  }

  std::string text;
  // A family with no samples at all is left out whole, HELP and TYPE lines included. An example is
  // the stored-bytes family when no inventory is found.
  for (std::size_t i = 0; i < metric_family_count; ++i) {
    if (writer.samples[i].empty()) continue;
    const auto family = static_cast<MetricFamily>(i);
    const auto name = metric_name(family);
    text += "# HELP " + name + ' ';
    // HELP text is escaped without quote handling; only backslash and line feed are special there.
    append_escaped(text, metric_help_message(family), false);
    text += "\n# TYPE " + name + " gauge\n";
    text += writer.samples[i];
  }
  return text;
}

WebResponse render_metrics(const ServerContext& server) {
  const auto configuration = configuration_snapshot(server);
  // Both the health report and the store come from this one configuration snapshot.
  const auto report = collection_health_report(*configuration);
  // Without services, or without a store, the pointer stays null. The inventory callback then
  // answers null, so only the health-derived gauges appear.
  const auto* store = configuration->services && configuration->services->store ? &*configuration->services->store
                                                                                 : nullptr;
  const MetricsSource source{
      .started_at = server.started_at,
      .version = program_version,
      .report = report,
      .inventory = [store](std::string_view collection, std::string_view repository) -> SharedInventory {
        return store ? read_inventory(*store, collection, repository) : nullptr;
      },
  };
  WebResponse response;
  // The version parameter names the Prometheus text format.
  response.headers.set("content-type", "text/plain; version=0.0.4");
  response.body = metrics_text(source);
  return response;
}

Handler metrics_handler(std::shared_ptr<ServerContext> server) {
  return [server = std::move(server)](WebRequest& request, Respond respond) {
    // The task lambda holds its own copy of the server pointer, which keeps the context alive
    // until the blocking render finishes.
    answer_from_blocking_task(request, std::move(respond), [server] { return render_metrics(*server); });
  };
}

}  // namespace quarrytide
