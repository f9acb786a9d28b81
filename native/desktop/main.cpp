// korvane-desktop: "run" starts a program with its responsibility disclaimed; "serve" answers
// display commands as JSON lines.
#include <sysexits.h>

#include <cstdio>
#include <cstring>

#include "run_mode.h"
#include "serve.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return runMain(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], "serve") == 0) return serveMain();
  std::fputs("用法：korvane-desktop run -- <程序> [参数…]\n      korvane-desktop serve\n", stderr);
  return EX_USAGE;
}
