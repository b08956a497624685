// A request to end the program that came while it was still starting (a
// signal before the event loop runs): long builds look at it and stop early,
// so that the program ends soon after instead of finishing its start first.
#pragma once

// Safe to call from a signal handler.
void RequestStop() noexcept;
bool StopRequested() noexcept;
