// A stop asked of a running client by a signal: the signal handler only notes it, and the next
// platform operation the module enters runs the client's stop handler on the module's own
// thread, where it may finish what the run must not leave half done before the process ends.
#pragma once

namespace embedded {

// The handler the next operation runs once a stop is asked, with the signal's number.
using StopHandler = void (*)(int signal);
void SetStopHandler(StopHandler handler);

// Safe in a signal handler: notes the stop and nothing more.
void RequestStop(int signal);

// Runs the handler if a stop is asked and no handler runs yet; EnterOperation calls it.
void RunStopHandlerIfAsked();

} // namespace embedded
