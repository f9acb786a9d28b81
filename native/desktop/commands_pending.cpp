// Stand-ins for the commands that have files of their own but are not built yet: they answer as
// an unknown command does, and the shutdown has no displays to remove.
#include <cstdlib>

#include "desktop/serve.h"

void createScreen(const JSONValue& id, const JSONValue&) { failUnknownCommand(id); }
void destroyScreen(const JSONValue& id, const JSONValue&) { failUnknownCommand(id); }
void windowAt(const JSONValue& id, const JSONValue&) { failUnknownCommand(id); }

[[noreturn]] void shutdownAndExit() { std::exit(0); }
