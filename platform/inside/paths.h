// Paths, inside platform/: a host path cut into its folder and its entry, as text alone.
#pragma once

#include <string>

// The folder that holds the entry Path ends in: "." for a bare entry, "/" for one in the root.
inline std::string directory_of(const std::string& Path) {
  const size_t Slash = Path.find_last_of('/');
  if (Slash == std::string::npos) return ".";
  if (Slash == 0) return "/";
  return Path.substr(0, Slash);
}

// The last component of a path: the entry's name within its folder.
inline std::string last_component(const std::string& Path) {
  const size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}
