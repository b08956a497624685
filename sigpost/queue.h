// The byte queues (keyboard, serial in, serial out): rings in the segment.
// A full ring refuses the byte; taking from an empty one returns 0.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "store.h"

namespace sigpost
{

// Empties the queues and makes them exist (CREATE has no guard); one
// operation for all of them.
void queue_create(std::initializer_list<Queue> qs, const char *fn);
void queue_destroy(std::initializer_list<Queue> qs, const char *fn);
void queue_put(Queue q, char ch, const char *fn);
char queue_take(Queue q, const char *fn);
// 1 when no byte waits (also when the queue does not exist).
uint8_t queue_empty(Queue q, const char *fn);
// Many bytes under one lock, with the per-byte rules: a write takes what
// fits (SIGPOST_EFULL when not all of it did), a read what waits
// (SIGPOST_EEMPTY when nothing did).
size_t queue_write(Queue q, const void *buf, size_t n, const char *fn);
size_t queue_read(Queue q, void *buf, size_t n, const char *fn);

} // namespace sigpost
