#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <sys/types.h>

struct ssl_st;
struct ssl_ctx_st;

// The TLS client context that a thread's connections share: loading the system's trust store
// is most of the cost of a TLS connection. Used by one thread.
class TlsContext {
public:
    // A day: an updated trust store is read at least that often.
    static constexpr std::chrono::hours kMaxAge{24};

    TlsContext() = default;
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // The context, made anew when none is kept, when `settings` (the mail settings it serves,
    // as one text) differ from those it was made for, or when it is kMaxAge old; nullptr when
    // TLS is not available. It stays valid until the next Get or Clear.
    ssl_ctx_st* Get(const std::string& settings);
    // Forgets the context: the next Get makes a new one.
    void Clear();

private:
    ssl_ctx_st* m_context = nullptr;
    std::string m_settings;
    std::chrono::steady_clock::time_point m_made;
};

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
    // certificate's addresses, a name by host name (and sent by SNI). `shared` is a context
    // from TlsContext, or nullptr for one of this socket's own. False when TLS is not
    // available; `reason` then says why.
    bool Begin(int socket, const char* server, ssl_ctx_st* shared, std::string& reason);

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
