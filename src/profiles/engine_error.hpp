// `EngineError`, the run engine's error: why a selection, a plan or a step cannot go on. Each
// variant's text is the catalog message `engine-error-<variant>` formatted with its fields
// (`Blocked` uses `blocked-no-targets` and `blocked-primary-missing`). The variants keep the
// engine's numbering order; the ones that later steps raise join at their places.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace quarrytide {

// Why a run of a collection cannot be planned.
enum class Blocked : std::uint8_t {
  NoTargets = 0,       // the run needs copy targets and the collection has none
  PrimaryMissing = 1,  // the collection's primary repository is missing
};

struct EngineError {
  // A name that is not a collection; `known` lists the collections, joined with ", ".
  struct NoCollection {
    std::string name;
    std::string known;
  };
  // No collection at all; `dirs` is the text of the profile folders searched.
  struct NoCollections {
    std::string dirs;
  };
  // A repository name that no selected collection uses.
  struct NoRepository {
    std::string name;
  };
  // A name that is neither the collection's own profile nor one of its loaded copy targets;
  // `collection` is the collection's label.
  struct NotARepository {
    std::string name;
    std::string collection;
  };
  struct BackupOfRepository {};
  struct Blocked {
    quarrytide::Blocked blocked = quarrytide::Blocked::NoTargets;
  };

  std::variant<NoCollection, NoCollections, NoRepository, NotARepository, BackupOfRepository, Blocked> reason;

  template <typename T>
  const T* get() const { return std::get_if<T>(&reason); }
};

std::string describe_blocked(Blocked blocked);

// The error's text in the current language.
std::string to_text(const EngineError& error);

}  // namespace quarrytide
