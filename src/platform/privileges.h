#pragma once

// Gives up every capability the process holds (effective, permitted and inheritable, and with
// them the ambient ones) for good: no code it loads later and no program it starts holds one.
// Where that fails it says why on stderr and returns false. Capabilities belong to each
// thread: main thread, before any other thread starts.
bool DropCapabilities();
