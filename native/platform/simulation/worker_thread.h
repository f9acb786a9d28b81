// The stand-in's own threads (queues, timers, streams, compression sessions, the signal watcher)
// start with the asynchronous signals blocked, as the platform's worker threads do: a signal sent
// to the process never lands on one of them, so a signal source's watcher can take it.
#pragma once

#include <functional>
#include <thread>

namespace platform {

// A thread running body with every signal blocked but those a thread raises by its own doing (a
// fault, a trap, a broken pipe).
std::thread startWorkerThread(std::function<void()> body);

}  // namespace platform
