// A world description written to a file of its own for a program or the stand-in to read, and the
// environment entry that names it.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"

class TestWorldFile {
 public:
  explicit TestWorldFile(const nlohmann::json& description);
  // Any text, for files that are not a valid description.
  explicit TestWorldFile(const std::string& text);

  const std::string& path() const { return path_; }
  // Replaces the file's text.
  void write(const std::string& text) const;
  // KORVANE_WORLD and this file's path.
  std::pair<std::string, std::string> environment() const;

 private:
  TempDir dir_;
  std::string path_;
};
