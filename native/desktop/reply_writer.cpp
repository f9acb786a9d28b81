/*
 * Writes one JSON object per line to standard output. reply and fail build the success and error
 * shapes around a request id. A failed write sets gQuit and calls kick, so the command loop ends.
 */
#include "reply_writer.h"

#include <unistd.h>

#include <cerrno>

#include "serve.h"

void emit(const JSONValue& object) {
  auto data = NSJSONSerialization::dataWithJSONObject(object, NSJSONWritingWithoutEscapingSlashes, nullptr);
  if (!data) return;
  data->push_back('\n');
  const char* p = data->data();
  size_t left = data->size();
  while (left > 0) {
    ssize_t n = write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0, or an error other than EINTR, drops the rest of the line and asks for
    // shutdown.
    if (n <= 0) {
      gQuit = true;
      kick();
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void reply(const JSONValue& id, const JSONValue& data) { emit(JSONValue{{"id", id}, {"ok", true}, {"data", data}}); }

void fail(const JSONValue& id, const std::string& code, const std::string& message) {
  emit(JSONValue{{"id", id}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}});
}
