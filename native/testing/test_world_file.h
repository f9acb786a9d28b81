// A world description written to a file of its own for a program or the stand-in to read, and the
// environment entry that names it. Header only, like TempDir.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "simulation/world_file.h"
#include "testing/temp_dir.h"

class TestWorldFile {
public:
  explicit TestWorldFile(const nlohmann::json& description) : TestWorldFile(description.dump()) {}
  // Any text, for files that are not a valid description.
  explicit TestWorldFile(const std::string& text) : path_(dir_.file("world.json")) { write(text); }

  const std::string& path() const { return path_; }
  // Replaces the file's text.
  void write(const std::string& text) const {
    std::ofstream out(path_, std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path_);
  }
  // KORVANE_WORLD and this file's path.
  std::pair<std::string, std::string> environment() const { return {platform::kWorldVariable, path_}; }

private:
  TempDir dir_;
  std::string path_;
};
