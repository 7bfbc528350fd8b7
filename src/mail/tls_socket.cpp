#include "mail/tls_socket.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

// The socket under TLS. Reads never block, so every wait is a poll within the dialogue's
// limits (a server that sends half a record and stalls costs no more than a silent one);
// writes go out with MSG_NOSIGNAL like the plain dialogue's.
int SocketOf(BIO* bio) {
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int SocketBioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = send(SocketOf(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int SocketBioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    const ssize_t n = recv(SocketOf(bio), data, static_cast<size_t>(length), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    // Told on BIO_CTRL_EOF: only then does TLS read a server's plain close as a close
    // (SSL_OP_IGNORE_UNEXPECTED_EOF) rather than as a failure with a stale errno.
    if (n == 0)
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    return static_cast<int>(n);
}

long SocketBioControl(BIO* bio, int command, long, void*) {
    if (command == BIO_CTRL_EOF)
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* SocketBioMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "smtp socket");
        if (m != nullptr) {
            BIO_meth_set_write(m, SocketBioWrite);
            BIO_meth_set_read(m, SocketBioRead);
            BIO_meth_set_ctrl(m, SocketBioControl);
        }
        return m;
    }();
    return method;
}

// A client context with the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR count).
ssl_ctx_st* NewClientContext() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context != nullptr)
        SSL_CTX_set_default_verify_paths(context);
    return context;
}

}  // namespace

TlsContext::~TlsContext() {
    Clear();
}

ssl_ctx_st* TlsContext::Get(const std::string& settings) {
    const auto now = std::chrono::steady_clock::now();
    if (m_context != nullptr && (settings != m_settings || now - m_made >= kMaxAge))
        Clear();
    if (m_context == nullptr) {
        ERR_clear_error();
        m_context = NewClientContext();
        m_settings = settings;
        m_made = now;
    }
    return m_context;
}

void TlsContext::Clear() {
    SSL_CTX_free(m_context);
    m_context = nullptr;
}

std::string TlsErrorText() {
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    return reason != nullptr ? reason : "the connection broke";
}

bool TlsSocket::Begin(int socket, const char* server, ssl_ctx_st* shared, std::string& reason) {
    ERR_clear_error();
    m_context = shared != nullptr && SSL_CTX_up_ref(shared) == 1 ? shared : NewClientContext();
    m_tls = m_context != nullptr ? SSL_new(m_context) : nullptr;
    BIO* bio =
        m_tls != nullptr && SocketBioMethod() != nullptr ? BIO_new(SocketBioMethod()) : nullptr;
    if (bio == nullptr) {
        reason = TlsErrorText();
        return false;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
    BIO_set_init(bio, 1);
    SSL_set_bio(m_tls, bio, bio);
    // A server that just closes is a closed connection, not a TLS error.
    SSL_set_options(m_tls, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The certificate is checked against the server as typed: an address against the
    // certificate's addresses, a name by host name. Only a name goes by SNI; an IPv4 or IPv6
    // literal is taken as an address.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_tls), server) != 1) {
        SSL_set_tlsext_host_name(m_tls, server);
        SSL_set1_host(m_tls, server);
    }
    return true;
}

TlsSocket::Step TlsSocket::Handshake() {
    const int done = SSL_connect(m_tls);
    if (done == 1) {
        const long verified = SSL_get_verify_result(m_tls);
        // A handshake without a certificate leaves the result at "OK" with nothing checked.
        m_verified = verified == X509_V_OK && SSL_get0_peer_certificate(m_tls) != nullptr;
        m_problem = X509_verify_cert_error_string(verified);
        return Step::kDone;
    }
    switch (SSL_get_error(m_tls, done)) {
        case SSL_ERROR_WANT_READ:
            return Step::kWantRead;
        case SSL_ERROR_WANT_WRITE:
            return Step::kWantWrite;
        default:
            return Step::kFailed;
    }
}

ssize_t TlsSocket::Send(const char* data, size_t length) {
    ERR_clear_error();
    const int n = SSL_write(m_tls, data, static_cast<int>(std::min<size_t>(length, INT_MAX)));
    const int saved = errno;
    if (n > 0)
        return n;
    const int error = SSL_get_error(m_tls, n);
    // An interrupted send is tried again with the same bytes, as TLS requires.
    errno = error == SSL_ERROR_WANT_WRITE              ? EINTR
            : error == SSL_ERROR_SYSCALL && saved != 0 ? saved
                                                       : ECONNRESET;
    return -1;
}

ssize_t TlsSocket::Receive(char* buffer, size_t room, std::string& failReason) {
    ERR_clear_error();
    const int n = SSL_read(m_tls, buffer, static_cast<int>(room));
    const int saved = errno;
    if (n > 0)
        return n;
    switch (SSL_get_error(m_tls, n)) {
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_WANT_READ:  // a record not yet whole, or one without data
        case SSL_ERROR_WANT_WRITE:
            errno = EAGAIN;
            return -1;
        case SSL_ERROR_SYSCALL:
            errno = saved != 0 ? saved : ECONNRESET;
            return -1;
        default:
            if (failReason.empty())
                failReason = "TLS failed: " + TlsErrorText();
            errno = ECONNRESET;
            return -1;
    }
}

bool TlsSocket::HasBuffered() const {
    return m_tls != nullptr && SSL_pending(m_tls) > 0;
}

void TlsSocket::End(bool notify) {
    if (m_tls != nullptr) {
        // close_notify says the end was meant; a server that went silent is not told.
        if (notify && SSL_is_init_finished(m_tls))
            SSL_shutdown(m_tls);
        SSL_free(m_tls);
        m_tls = nullptr;
        ERR_clear_error();
    }
    if (m_context != nullptr) {
        SSL_CTX_free(m_context);
        m_context = nullptr;
    }
    m_verified = false;
    m_problem.clear();
}
