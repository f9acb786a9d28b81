// A world description written to a file of its own for a program or the stand-in to read, the
// environment entry that names it, and a child started in it. Header only, like TempDir; of the shared
// test helpers the only one that knows the stand-in (CMake target korvane_testing_world).
#pragma once

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "simulation/world_file.h"
#include "testing/child_process.h"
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

// Options that start the child in the described world: the file lasts as long as the options and
// every child started with them.
inline ChildOptions inWorld(const nlohmann::json& world) {
  auto file = std::make_shared<const TestWorldFile>(world);
  ChildOptions options;
  options.env.push_back(file->environment());
  options.keep = file;
  return options;
}
