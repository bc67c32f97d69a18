// The path forms that profiles are compared and recorded by: a lexical normal form that never
// touches the disk, and a resolved form through the longest existing ancestor, so that a
// repository or source that does not exist yet still gets a stable path. Any thread may call
// these; `resolve_path` reads the file system and reports nothing on failure.
#pragma once

#include <filesystem>

namespace quarrytide {

// Drops "." components and repeated or trailing separators; ".." removes the normal component
// before it, is dropped right after the root and stays at the start of a relative path that
// climbs. "a/b/../c/" gives "a/c", "/../x" gives "/x", "../x" stays.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);

// The lexical form with its longest ancestor that the file system can canonicalise replaced by
// its canonical form. A dangling symbolic link met on the way up is followed (its target taken
// relative to the link's folder) while `link_limit` is above zero, each link costing one. When
// nothing resolves, the lexical form.
std::filesystem::path resolve_path(const std::filesystem::path& path, int link_limit);

}  // namespace quarrytide
