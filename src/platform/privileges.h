#pragma once

// Gives up every capability the process holds (effective, permitted and inheritable, and with
// them the ambient ones) for good, in every thread it has: no code it loads later and no
// program it starts holds one. Where any thread keeps one it says so on stderr and returns
// false. Main thread, while no other thread makes threads.
bool DropCapabilities();
