#pragma once

#include <cstddef>
#include <string>

#include <sys/types.h>

struct ssl_st;
struct ssl_ctx_st;

// TLS (OpenSSL) over a connected TCP socket, for the SMTP client: the client side of the
// handshake in steps, so that the caller's waits keep their limits, then sends and receives
// like send(2) and recv(2). The certificate is checked against the system's trust store
// (SSL_CERT_FILE and SSL_CERT_DIR count) and the server as typed; a failed check never stops
// the handshake, it is only reported. Used by one thread at a time.
class TlsSocket {
public:
    TlsSocket() = default;
    ~TlsSocket() { End(false); }
    TlsSocket(const TlsSocket&) = delete;
    TlsSocket& operator=(const TlsSocket&) = delete;

    // Prepares TLS over `socket` for `server`: an IPv4 or IPv6 literal is checked against the
    // certificate's addresses, a name by host name (and sent by SNI). False when TLS is not
    // available; `reason` then says why.
    bool Begin(int socket, const char* server, std::string& reason);

    enum class Step { kDone, kWantRead, kWantWrite, kFailed };
    // One step of the handshake; after kFailed, TlsErrorText() says why.
    Step Handshake();

    // True between Begin and End.
    bool active() const { return m_tls != nullptr; }
    // After the handshake: whether the certificate is valid for the server as typed, and
    // why not.
    bool verified() const { return m_verified; }
    const std::string& problem() const { return m_problem; }

    // Like send(2): -1 with errno EINTR when the same bytes must be sent again.
    ssize_t Send(const char* data, size_t length);
    // Like recv(2) on a non-blocking socket: 0 when the server closed the connection, -1 with
    // errno EAGAIN when no data is ready. A TLS failure sets `failReason` when it is empty.
    ssize_t Receive(char* buffer, size_t room, std::string& failReason);
    // True when TLS holds received data that a poll of the socket would not show.
    bool HasBuffered() const;

    // Frees the TLS state; `notify` first sends close_notify when the handshake had finished.
    void End(bool notify);

private:
    ssl_ctx_st* m_context = nullptr;
    ssl_st* m_tls = nullptr;
    bool m_verified = false;
    std::string m_problem;
};

// The first of the thread's TLS errors in words; the queue is emptied.
std::string TlsErrorText();
