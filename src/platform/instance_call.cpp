/*
 * Passes short text calls from a new start of the program to the running instance over a Unix
 * datagram socket beside the instance lock file. SendInstanceCall sends one datagram without
 * waiting for a reader; InstanceCallListener binds that socket once through Listen, and Next then
 * drains the datagrams queued on it. Next keeps only the calls the kernel marks as sent by this
 * same effective user.
 */
#include "platform/instance_call.h"

#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/instance_lock.h"

namespace {

// A call longer than this arrives truncated, and Next drops it.
constexpr size_t kMaxCall = 512;

bool SocketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the terminating NUL, so a path of exactly its size is refused.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A socket of this user at `path`: in the /tmp fallback anyone could have put one there.
bool OwnSocket(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid();
}

}  // namespace

std::string InstanceCallPath(const std::string& name) {
    std::string path = InstanceLock::LockPath(name);
    // Takes off as many characters as ".lock" has, so a lock path "app.lock" gives "app.socket".
    path.resize(path.size() - std::strlen(".lock"));
    return path + ".socket";
}

bool SendInstanceCall(const std::string& name, const std::string& text) {
    const std::string path = InstanceCallPath(name);
    sockaddr_un address;
    if (!SocketAddress(path, address) || !OwnSocket(path))
        return false;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // MSG_DONTWAIT: a listener whose queue is full (a hung instance) does not hold this start.
    const ssize_t sent = sendto(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(fd);
    return sent == static_cast<ssize_t>(text.size());
}

InstanceCallListener::~InstanceCallListener() {
    if (m_fd >= 0)
        close(m_fd);
}

bool InstanceCallListener::Listen(const std::string& name) {
    const std::string path = InstanceCallPath(name);
    sockaddr_un address;
    if (m_fd >= 0 || !SocketAddress(path, address))
        return false;
    m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // A socket of this user left by an earlier instance is removed so that bind can take the path.
    // Another user's file is left in place, and bind then fails.
    if (OwnSocket(path))
        unlink(path.c_str());
    const int on = 1;
    // Each datagram then carries its sender's user, set by the kernel.
    if (m_fd >= 0 &&
        (setsockopt(m_fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
         bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)) {
        close(m_fd);
        m_fd = -1;
    }
    if (m_fd < 0)
        return false;
    // Only the owner may send to the socket. This is done after bind, which creates the file under
    // the umask.
    chmod(path.c_str(), 0600);
    return true;
}

std::optional<std::string> InstanceCallListener::Next() {
    for (;;) {
        char data[kMaxCall];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec iov{data, sizeof data};
        msghdr message{};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Non-blocking, so once no datagram is waiting this returns nothing.
        const ssize_t n = recvmsg(m_fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0)
            return std::nullopt;
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        // Datagrams without sender credentials, or too long for the buffer, are skipped and the
        // next one is read.
        if (header == nullptr || header->cmsg_level != SOL_SOCKET ||
            header->cmsg_type != SCM_CREDENTIALS || (message.msg_flags & MSG_TRUNC) != 0)
            continue;
        ucred sender{};
        std::memcpy(&sender, CMSG_DATA(header), sizeof sender);
        // Datagrams from other users are skipped as well.
        if (sender.uid == geteuid())
            return std::string(data, static_cast<size_t>(n));
    }
}
