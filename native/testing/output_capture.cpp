#include "testing/output_capture.h"

#include <stdio.h>
#include <unistd.h>

#include <system_error>

std::string captureOutput(int fd, const std::function<void()>& body) {
  // A file rather than a pipe: what the code writes may be more than a pipe holds.
  FILE* file = tmpfile();
  if (!file) throw std::system_error(errno, std::generic_category(), "tmpfile");
  fflush(nullptr);
  const int saved = dup(fd);
  dup2(fileno(file), fd);
  body();
  fflush(nullptr);
  dup2(saved, fd);
  close(saved);
  std::string text;
  rewind(file);
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  fclose(file);
  return text;
}
