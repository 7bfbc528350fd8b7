#pragma once

#include <optional>
#include <string>

// A word from a later start of the program to the running instance: one datagram on a Unix
// socket beside the instance lock. Only processes of the same user are heard.

// The socket's path: the lock's, ending in ".socket" instead of ".lock".
std::string InstanceCallPath(const std::string& name);

// Sends `text` to the instance listening under `name` without waiting; false when none
// listens or the socket there is not this user's. Any thread.
bool SendInstanceCall(const std::string& name, const std::string& text);

// The running instance's end: a non-blocking socket that a notifier can watch. Listen only
// while holding the instance lock: a socket left at the path is then a killed instance's.
class InstanceCallListener {
public:
    InstanceCallListener() = default;
    ~InstanceCallListener();  // closes the socket (the path stays, to be replaced)
    InstanceCallListener(const InstanceCallListener&) = delete;
    InstanceCallListener& operator=(const InstanceCallListener&) = delete;

    // Binds the socket under `name`, replacing a stale one; false when that fails.
    bool Listen(const std::string& name);
    int fd() const { return m_fd; }
    // The next call waiting, or nothing when none waits; a call from another user or one too
    // long to be ours is dropped unread. Never waits. The thread that listens.
    std::optional<std::string> Next();

private:
    int m_fd = -1;
};
