#include "setup/profile_text.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quarrytide {
namespace {

void append_value(std::string& out, const SetupValue& value) {
  struct Visitor {
    std::string& out;
    void operator()(const std::string& text) const { out += toml_basic_string(text); }
    void operator()(std::int64_t number) const { out += std::to_string(number); }
    void operator()(const std::vector<std::string>& texts) const {
      out += '[';
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ", ";
        out += toml_basic_string(texts[i]);
      }
      out += ']';
    }
  };
  std::visit(Visitor{out}, value);
}

void append_table(std::string& out, const SetupTable& table) {
  if (!out.empty()) out += '\n';
  if (table.question) out += fmt::format("# {}\n", display_setup_question(*table.question));
  out += table.array_item ? fmt::format("[[{}]]\n", table.header) : fmt::format("[{}]\n", table.header);
  for (const auto& entry : table.entries) {
    if (entry.question) out += fmt::format("# {}\n", display_setup_question(*entry.question));
    out += entry.key;
    out += " = ";
    append_value(out, entry.value);
    out += '\n';
  }
  for (const auto& inner : table.tables) append_table(out, inner);
}

}  // namespace

void SetupTable::set(std::string_view key, SetupValue value) {
  const auto found = std::ranges::find(entries, key, &SetupEntry::key);
  if (found != entries.end()) {
    found->value = std::move(value);
  } else {
    entries.push_back({key, std::move(value), std::nullopt});
  }
}

bool SetupTable::contains(std::string_view key) const {
  return std::ranges::find(entries, key, &SetupEntry::key) != entries.end();
}

SetupTable question_table(std::string_view header, SetupQuestion question) {
  SetupTable table;
  table.header = header;
  table.question = question;
  return table;
}

void set_key_question(SetupTable& table, std::string_view key, SetupQuestion question) {
  const auto found = std::ranges::find(table.entries, key, &SetupEntry::key);
  if (found != table.entries.end()) found->question = question;
}

std::string toml_basic_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += fmt::format("\\u{:04X}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string format_profile_text(std::span<const SetupTable> tables) {
  std::string out;
  for (const auto& table : tables) append_table(out, table);
  return out;
}

}  // namespace quarrytide
