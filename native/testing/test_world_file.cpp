/*
 * Writes a world description, as JSON or raw text, to world.json in its own temporary directory,
 * and pairs that path with the world variable.
 */
#include "testing/test_world_file.h"

#include <fstream>
#include <stdexcept>

#include "platform/world_file.h"

TestWorldFile::TestWorldFile(const nlohmann::json& description) : TestWorldFile(description.dump()) {}

// Relies on dir_ being declared before path_, so the directory exists before its file path is
// built.
TestWorldFile::TestWorldFile(const std::string& text) : path_(dir_.file("world.json")) { write(text); }

void TestWorldFile::write(const std::string& text) const {
  std::ofstream out(path_, std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path_);
}

std::pair<std::string, std::string> TestWorldFile::environment() const {
  return {platform::kWorldVariable, path_};
}
