// Test helper: runs `korvane-desktop serve` in a world described by a JSON file and talks
// to it line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class ServeSession {
 public:
  // `world` is written to a fresh temporary directory and named to the stand-in.
  explicit ServeSession(const nlohmann::json& world);
  ~ServeSession();
  ServeSession(const ServeSession&) = delete;
  ServeSession& operator=(const ServeSession&) = delete;

  void send(const std::string& line);
  // The next line that is not a "displays-changed" event, parsed.
  nlohmann::json reply(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The next line of any kind, or none when nothing came in time or output ended.
  std::optional<std::string> line(std::chrono::milliseconds timeout);
  void closeInput();
  void signal(int number);
  // Exit status (or 128 + signal), waiting at most `timeout`; -1 when it did not end.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  const std::string& directory() const { return dir_; }
  std::string errors() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
  int status_ = -1;
};

// A request line with `cmd` and id.
std::string request(const std::string& cmd, int id, nlohmann::json args = nlohmann::json::object());
