#include "mail/smtp_client.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mail/base64.h"
#include "mail/smtp_reply.h"
#include "platform/last_error.h"
#include "platform/message_target.h"
#include "platform/tick.h"

namespace {

// How often a wait checks whether the calling worker thread was told to stop.
constexpr uint32_t kStopCheckSliceMs = 100;

std::atomic<uint32_t> g_defaultIdleLimitMs{CSMTPConnection::kDefaultIdleLimitMs};
std::atomic<uint32_t> g_defaultWaitMs{CSMTPConnection::kDefaultWaitMs};

// An address goes bare into "MAIL FROM:<...>" and "RCPT TO:<...>": anything that could end
// the command or the brackets early would let it smuggle in commands of its own.
bool AddressIsSafe(const std::string& address) {
    return address.find_first_of(std::string("\r\n<>\0", 5)) == std::string::npos;
}

void SetSocketError(int errnoValue) {
    SetLastErrorCode(SocketErrorCode(errnoValue));
}

}  // namespace

int SocketErrorCode(int e) {
    switch (e) {
        case EINTR:
            return 10004;
        case EBADF:
            return 10009;
        case EACCES:
            return 10013;
        case EFAULT:
            return 10014;
        case EINVAL:
            return kWsaErrorInvalidArgument;
        case EMFILE:
        case ENFILE:
            return 10024;
        case EAGAIN:
            return 10035;
        case EINPROGRESS:
            return 10036;
        case EALREADY:
            return 10037;
        case EMSGSIZE:
            return kWsaErrorMessageSize;
        case EAFNOSUPPORT:
            return 10047;
        case EADDRINUSE:
            return 10048;
        case EADDRNOTAVAIL:
            return 10049;
        case ENETDOWN:
            return 10050;
        case ENETUNREACH:
            return 10051;
        case ENETRESET:
            return 10052;
        case ECONNABORTED:
            return 10053;
        case ECONNRESET:
        case EPIPE:
            return kWsaErrorConnReset;
        case ENOBUFS:
        case ENOMEM:
            return 10055;
        case EISCONN:
            return 10056;
        case ENOTCONN:
            return kWsaErrorNotConnected;
        case ETIMEDOUT:
            return kWsaErrorTimedOut;
        case ECONNREFUSED:
            return kWsaErrorConnRefused;
        case EHOSTDOWN:
            return 10064;
        case EHOSTUNREACH:
            return 10065;
        default:
            return 10000 + e;
    }
}

int MailResultOf(bool logOn, bool connected, bool sent) {
    if (!connected)
        return logOn ? kMailResultLoginConnectFailed : kMailResultConnectFailed;
    return sent ? kMailResultSent : kMailResultSendFailed;
}

bool StopGrace::Over(bool stopping) {
    if (!stopping)
        return false;
    if (!m_started) {
        m_started = true;
        m_startTick = GetTick();
    }
    return GetTick() - m_startTick > m_graceMs;
}

// ---------------------------------------------------------------------------------------
// CSMTPConnection

namespace {

// Mail submission with TLS from the first byte (RFC 8314).
constexpr uint16_t kImplicitTlsPort = 465;

// A failure without a reply from the server, in words.
std::string ErrorText(int code) {
    switch (code) {
        case kWsaErrorTimedOut:
            return "the server did not answer in time";
        case kWsaErrorConnRefused:
            return "connection refused";
        case kWsaErrorConnReset:
            return "the server closed the connection";
        case kWsaErrorInvalidArgument:
            return "no server name, or it does not resolve";
        case kWsaErrorInterrupted:
            return "the program was ending";
        case kErrorInvalidParameter:
            return "an address holds CR, LF, '<' or '>'";
        case kWsaErrorMessageSize:
            return "the server's reply is too long";
        default:
            return "error " + std::to_string(code);
    }
}

}  // namespace

CSMTPConnection::CSMTPConnection()
    : m_dwIdleLimit(g_defaultIdleLimitMs.load()), m_dwWaitMs(g_defaultWaitMs.load()) {}

CSMTPConnection::~CSMTPConnection() {
    if (m_bConnected != 0)
        Disconnect();
    CloseSocket();
}

void CSMTPConnection::SetReplyTimeLimits(uint32_t idleLimitMs, uint32_t waitMs) {
    m_dwIdleLimit = idleLimitMs;
    m_dwWaitMs = waitMs == 0 ? 1 : waitMs;
}

void CSMTPConnection::SetDefaultReplyTimeLimits(uint32_t idleLimitMs, uint32_t waitMs) {
    g_defaultIdleLimitMs.store(idleLimitMs);
    g_defaultWaitMs.store(waitMs == 0 ? 1 : waitMs);
}

bool CSMTPConnection::StopEndsWait() {
    return m_stopGrace != nullptr ? m_stopGrace->Over(CurrentThreadStopping())
                                  : CurrentThreadStopping();
}

void CSMTPConnection::CloseSocket() {
    // close_notify says the end was meant; a server that went silent is not told.
    m_tlsSocket.End(!m_bTimedOut);
    if (m_socket >= 0) {
        close(m_socket);
        m_socket = -1;
    }
    m_pending.clear();
}

bool CSMTPConnection::OpenSocket() {
    // A connection object serves one mail; a second connect first ends the first one.
    if (m_bConnected != 0)
        Disconnect();
    CloseSocket();
    m_bTimedOut = false;
    m_bBroken = false;
    m_nBreakCode = 0;
    m_bResetFirst = false;
    m_bHandshakeFailed = false;
    m_extensions.clear();
    m_sLastReply.clear();
    m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        SetSocketError(errno);
        return false;
    }
    // Each command goes out in one write and waits for its reply: held back for the ACK of
    // the last one (after the TLS handshake, the encrypted EHLO), it would wait for the
    // server's delayed acknowledgement, some 40 ms every time.
    const int on = 1;
    setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

bool CSMTPConnection::ConnectSocket(const char* server, uint16_t port) {
    if (server == nullptr || *server == '\0') {
        SetLastErrorCode(kWsaErrorInvalidArgument);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(server, nullptr, &hints, &found) != 0 || found == nullptr) {
        if (found != nullptr)
            freeaddrinfo(found);
        SetLastErrorCode(kWsaErrorInvalidArgument);
        return false;
    }
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, std::min<size_t>(sizeof address, found->ai_addrlen));
    freeaddrinfo(found);
    address.sin_family = AF_INET;
    address.sin_port = htons(port);

    // The connect runs non-blocking, so that a worker told to stop can give up on a server
    // that never answers, and so that such a server costs no more than the idle limit of a
    // silent one: left to the kernel's SYN retries a connect lasts about two minutes, and
    // every mail queued behind it would wait that long. The socket is blocking again for
    // the dialogue.
    const int flags = fcntl(m_socket, F_GETFL);
    fcntl(m_socket, F_SETFL, flags | O_NONBLOCK);
    const uint32_t start = GetTick();
    if (connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        fcntl(m_socket, F_SETFL, flags);
        return true;
    }
    if (errno != EINPROGRESS && errno != EINTR) {
        SetSocketError(errno);
        return false;
    }
    if (!WaitSocket(POLLOUT, start, m_dwIdleLimit))
        return false;
    fcntl(m_socket, F_SETFL, flags);
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        SetSocketError(errno);
        return false;
    }
    if (error != 0) {
        SetSocketError(error);
        return false;
    }
    return true;
}

bool CSMTPConnection::WaitSocket(short events, uint32_t since, uint32_t waitMs) {
    for (;;) {
        const uint32_t elapsed = GetTick() - since;
        if (elapsed > m_dwIdleLimit) {
            SetLastErrorCode(kWsaErrorTimedOut);
            return false;
        }
        const uint32_t left = m_dwIdleLimit - elapsed + 1;
        pollfd p{m_socket, events, 0};
        const int ready =
            poll(&p, 1, static_cast<int>(std::min({waitMs, left, kStopCheckSliceMs})));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR) {
            SetSocketError(errno);
            return false;
        }
        if (ready == 0 && StopEndsWait()) {
            SetLastErrorCode(kWsaErrorInterrupted);
            return false;
        }
    }
}

ssize_t CSMTPConnection::SendSome(const char* data, size_t length) {
    if (!m_tlsSocket.active())
        return send(m_socket, data, length, MSG_NOSIGNAL);
    return m_tlsSocket.Send(data, length);
}

ssize_t CSMTPConnection::ReceiveSome(char* buffer, size_t room) {
    if (!m_tlsSocket.active())
        return recv(m_socket, buffer, room, 0);
    return m_tlsSocket.Receive(buffer, room, m_sFailReason);
}

bool CSMTPConnection::SendRaw(const char* data, size_t length) {
    if (m_socket < 0) {
        SetLastErrorCode(kWsaErrorNotConnected);
        return false;
    }
    // Everything must go out; a partial send is a failure, never a success. MSG_NOSIGNAL:
    // a server that went away must not end the whole program with SIGPIPE.
    size_t sent = 0;
    while (sent < length) {
        const ssize_t n = SendSome(data + sent, length - sent);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_bBroken = true;
            SetSocketError(errno);
            return false;
        }
        if (n == 0) {
            m_bBroken = true;
            SetLastErrorCode(kWsaErrorConnReset);
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool CSMTPConnection::FailRead(int code) {
    // What arrived of a reply that failed is kept for the caller; the stream behind it can
    // no longer be trusted to start at a reply, so nothing of it is read as the next one.
    if (m_pending.empty() && m_sFailReason.empty())
        m_sFailReason = ErrorText(code);
    m_sLastReply = m_pending;
    m_pending.clear();
    m_bTimedOut = m_bTimedOut || code == kWsaErrorTimedOut;
    m_bBroken = true;
    m_nBreakCode = code;
    SetLastErrorCode(code);
    return false;
}

bool CSMTPConnection::ReceiveReply(uint32_t& lastDataTick, std::string& text) {
    for (;;) {
        SmtpReplyParse parse = ParseSmtpReply(m_pending);
        if (parse.status == SmtpReplyParse::kComplete) {
            m_pending.erase(0, parse.consumed);
            m_nLastCode = parse.code;
            // 421: the server is ending the connection, whatever command it answers.
            m_bBroken = m_bBroken || parse.code == 421;
            text = std::move(parse.text);
            return true;
        }
        // A reply that cannot fit the reply buffer fails now; waiting for more would spin.
        if (parse.status == SmtpReplyParse::kTooLong)
            return FailRead(kWsaErrorMessageSize);
        const uint32_t idle = GetTick() - lastDataTick;
        if (idle > m_dwIdleLimit)
            return FailRead(kWsaErrorTimedOut);
        if (m_socket < 0)
            return FailRead(kWsaErrorNotConnected);
        // Wait no longer than the idle limit still allows, so the limit holds to the tick.
        // Waits are cut into short slices so a mail thread told to stop gives up in time
        // instead of waiting out the idle limit of a silent server.
        const uint32_t left = m_dwIdleLimit - idle + 1;
        // Bytes that TLS has already taken off the socket would never wake the poll.
        pollfd p{m_socket, POLLIN, 0};
        const int ready =
            m_tlsSocket.HasBuffered()
                ? 1
                : poll(&p, 1, static_cast<int>(std::min({m_dwWaitMs, left, kStopCheckSliceMs})));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return FailRead(SocketErrorCode(errno));
        }
        if (ready == 0) {
            if (StopEndsWait())
                return FailRead(kWsaErrorInterrupted);
            continue;
        }
        char chunk[4096];
        const size_t room = std::min(sizeof chunk, kMaxReplyBytes - m_pending.size());
        const ssize_t n = ReceiveSome(chunk, room);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return FailRead(SocketErrorCode(errno));
        }
        // The server closed the connection: no reply can come any more.
        if (n == 0)
            return FailRead(kWsaErrorConnReset);
        lastDataTick = GetTick();
        m_pending.append(chunk, static_cast<size_t>(n));
    }
}

bool CSMTPConnection::ReadReply(int expectedCode, std::string* replyText) {
    uint32_t lastData = GetTick();
    std::string text;
    if (!ReceiveReply(lastData, text))
        return false;
    if (replyText != nullptr)
        *replyText = text;
    if (m_nLastCode == expectedCode)
        return true;
    m_sLastReply = text;
    SetLastErrorCode(kWsaErrorProtocol);
    return false;
}

bool CSMTPConnection::ReadReplySkip250(int expectedCode) {
    // Passes over stray 250 replies that a server may still owe from an earlier command
    // before the one awaited; the idle limit runs from the last data across all of them.
    uint32_t lastData = GetTick();
    std::string text;
    for (;;) {
        if (!ReceiveReply(lastData, text))
            return false;
        if (m_nLastCode != 250 || expectedCode == 250)
            break;
    }
    if (m_nLastCode == expectedCode)
        return true;
    m_sLastReply = text;
    SetLastErrorCode(kWsaErrorProtocol);
    return false;
}

std::string CSMTPConnection::LocalHostName() const {
    // A name without a dot is no domain: the greeting then names the local address, as the
    // standard asks and servers that insist on a full name accept.
    const std::string name = PlainHostName();
    if (name.find('.') != std::string::npos)
        return name;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    char text[INET_ADDRSTRLEN];
    if (m_socket >= 0 && getsockname(m_socket, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr)
        return std::string("[") + text + "]";
    return name.empty() ? "localhost" : name;
}

bool CSMTPConnection::Refuse(const std::string& reason, int code) {
    if (m_sFailReason.empty())
        m_sFailReason = reason;
    SetLastErrorCode(code);
    return false;
}

bool CSMTPConnection::NoteFailure() {
    if (m_sFailReason.empty())
        m_sFailReason = !m_sLastReply.empty() ? m_sLastReply : ErrorText(GetLastErrorCode());
    return false;
}

bool CSMTPConnection::Hello(bool heloFallback) {
    m_extensions.clear();
    const std::string name = LocalHostName();
    std::string text;
    if (!SendText("EHLO " + name + "\r\n"))
        return false;
    if (ReadReply(250, &text)) {
        // Each line after the greeting names one extension; keywords are case-insensitive.
        // A last line of the code alone names none.
        for (size_t start = text.find("\r\n"); start != std::string::npos;) {
            start += 2;
            const size_t end = text.find("\r\n", start);
            const size_t stop = end == std::string::npos ? text.size() : end;
            if (stop > start + 4) {
                std::string line = text.substr(start + 4, stop - start - 4);
                std::transform(line.begin(), line.end(), line.begin(),
                               [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
                m_extensions.push_back(std::move(line));
            }
            start = end;
        }
        return true;
    }
    if (!heloFallback || GetLastErrorCode() != kWsaErrorProtocol)
        return false;
    return SendText("HELO " + name + "\r\n") && ExpectReply(250);
}

bool CSMTPConnection::Offers(const char* keyword, const char* parameter) const {
    for (const std::string& line : m_extensions) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word != keyword)
            continue;
        if (parameter == nullptr)
            return true;
        while (words >> word)
            if (word == parameter)
                return true;
    }
    return false;
}

bool CSMTPConnection::StartTls(const char* server) {
    // Bytes that came in plain behind the go-ahead are no words of the server inside TLS.
    m_pending.clear();
    std::string reason;
    if (!m_tlsSocket.Begin(m_socket, server, m_sharedTls, reason)) {
        m_bConnected = 0;
        return Refuse("TLS is not available: " + reason, kWsaErrorProtocol);
    }
    // Verification never stops the handshake: without a login an unverified connection is
    // still better than plain text, and with one the dialogue ends before AUTH.
    const uint32_t start = GetTick();
    for (;;) {
        const TlsSocket::Step step = m_tlsSocket.Handshake();
        if (step == TlsSocket::Step::kDone)
            return true;
        const bool wait = step != TlsSocket::Step::kFailed;
        if (!wait || !WaitSocket(step == TlsSocket::Step::kWantWrite ? POLLOUT : POLLIN, start,
                                 m_dwWaitMs)) {
            // No SMTP can follow a broken handshake: the connection just ends, without QUIT.
            m_bConnected = 0;
            m_bHandshakeFailed = !wait;
            return Refuse(
                "TLS handshake failed: " + (wait ? ErrorText(GetLastErrorCode()) : TlsErrorText()),
                wait ? GetLastErrorCode() : kWsaErrorProtocol);
        }
    }
}

bool CSMTPConnection::Login(const std::string& user, const std::string& password) {
    // A failed send of the AUTH or login lines shows in the reply read that follows.
    if (Offers("AUTH", "LOGIN"))
        return (SendText("AUTH LOGIN\r\n"), ExpectAuthReply(334)) &&
               (SendLoginLine(user), ExpectReply(334)) &&
               (SendLoginLine(password), ExpectReply(235));
    if (Offers("AUTH", "PLAIN")) {
        CMimeString encoded(CMimeString::kEncode, CMimeString::kBase64Algo,
                            std::string(1, '\0') + user + '\0' + password);
        return (SendText("AUTH PLAIN " + encoded.GetString() + "\r\n"), ExpectAuthReply(235));
    }
    return Refuse("the server offers neither AUTH LOGIN nor AUTH PLAIN; the password was not sent");
}

bool CSMTPConnection::Dialogue(const char* server, uint16_t port, const std::string* user,
                               const std::string* password) {
    const bool login = user != nullptr && password != nullptr;
    m_bConnected = 1;
    if (port == kImplicitTlsPort && !StartTls(server))
        return false;
    if (!ExpectReply(220) || !Hello(!login))
        return false;
    // STARTTLS is taken whenever offered; the greeting inside TLS then says what counts.
    if (!m_tlsSocket.active() && !m_bPlainOnly && Offers("STARTTLS")) {
        if (!SendText("STARTTLS\r\n"))
            return false;
        if (ExpectReply(220)) {
            if (!StartTls(server) || !Hello(false))
                return false;
        } else if (GetLastErrorCode() != kWsaErrorProtocol) {
            return false;
        }
    }
    if (!login)
        return true;
    // A password only ever crosses the wire inside TLS, to the server it was meant for.
    if (!m_tlsSocket.active())
        return Refuse("the server offers no encryption; the password was not sent");
    if (!m_tlsSocket.verified())
        return Refuse("certificate verify failed: " + m_tlsSocket.problem());
    return Login(*user, *password);
}

bool CSMTPConnection::Attempt(const char* server, uint16_t port, const std::string* user,
                              const std::string* password) {
    m_sFailReason.clear();
    if (!OpenSocket() || !ConnectSocket(server, port))
        return NoteFailure();
    if (Dialogue(server, port, user, password))
        return true;
    NoteFailure();
    Disconnect();
    return false;
}

bool CSMTPConnection::Open(const char* server, uint16_t port, const std::string* user,
                           const std::string* password) {
    m_sPlainReason.clear();
    if (Attempt(server, port, user, password))
        return true;
    // An old relay that offers STARTTLS but speaks only TLS this library refuses (TLS 1.0,
    // SHA-1) took such mail in plain before: as mail servers do between themselves, the mail
    // goes in plain over a new connection. Never with a login: no password without TLS.
    if (user != nullptr || port == kImplicitTlsPort || !m_bHandshakeFailed)
        return false;
    const std::string reason = m_sFailReason;
    m_bPlainOnly = true;
    const bool connected = Attempt(server, port, user, password);
    m_bPlainOnly = false;
    if (connected)
        m_sPlainReason = reason;
    return connected;
}

bool CSMTPConnection::Connect(const char* server, uint16_t port) {
    return Open(server, port, nullptr, nullptr);
}

bool CSMTPConnection::SendLoginLine(const std::string& value) {
    CMimeString encoded(CMimeString::kEncode, CMimeString::kBase64Algo, value);
    return SendText(encoded.GetString() + "\r\n");
}

bool CSMTPConnection::ConnectWithLogin(const char* server, uint16_t port, const std::string& user,
                                       const std::string& password) {
    return Open(server, port, &user, &password);
}

bool CSMTPConnection::SendMessage(const CSMTPMessage& message, int highPriority) {
    m_sFailReason.clear();
    m_sLastReply.clear();
    m_bLostBeforeMail = false;
    // 8-bit text goes only to a server that said it takes it; others get it quoted-printable.
    if (std::strcmp(message.GetTransferEncoding(), "8bit") == 0 && !Offers("8BITMIME")) {
        CSMTPMessage sevenBit = message;
        sevenBit.EncodeBody(false);
        return Transaction(sevenBit, highPriority) || NoteFailure();
    }
    return Transaction(message, highPriority) || NoteFailure();
}

bool CSMTPConnection::Transaction(const CSMTPMessage& message, int highPriority) {
    // Refuse unsafe addresses before anything of the transaction goes out.
    bool safe = AddressIsSafe(message.m_From.m_sEmailAddress);
    for (const CSMTPAddress& r : message.m_Recipients)
        safe = safe && AddressIsSafe(r.m_sEmailAddress);
    if (!safe) {
        SetLastErrorCode(kErrorInvalidParameter);
        return false;
    }

    auto step = [this](const std::string& command, int expected) {
        if (!SendText(command))
            return false;
        if (!ExpectReply(expected)) {
            SetLastErrorCode(kErrorBadCommand);
            return false;
        }
        return true;
    };

    // What a failed transaction left behind on the server is cleared before the next begins.
    // Until the server takes MAIL FROM, a connection it has ended costs only itself: the
    // message can go again over a new one.
    const bool eightBit = std::strcmp(message.GetTransferEncoding(), "8bit") == 0;
    m_bResetFirst = m_bResetFirst && !step("RSET\r\n", 250);
    if (m_bResetFirst || !step("MAIL FROM:<" + message.m_From.m_sEmailAddress + ">" +
                                   (eightBit ? " BODY=8BITMIME" : "") + "\r\n",
                               250)) {
        m_bLostBeforeMail =
            m_bBroken && m_nBreakCode != kWsaErrorTimedOut && m_nBreakCode != kWsaErrorInterrupted;
        return false;
    }
    m_bResetFirst = true;
    // One refused recipient must not cost the others their mail: the transaction goes on
    // with those accepted, and the result still says that it failed.
    size_t accepted = 0;
    std::optional<std::string> refusal;
    for (const CSMTPAddress& r : message.m_Recipients) {
        if (!SendText("RCPT TO:<" + r.m_sEmailAddress + ">\r\n"))
            return false;
        if (ExpectReply(250)) {
            ++accepted;
        } else if (GetLastErrorCode() == kWsaErrorProtocol) {
            if (!refusal)
                refusal = m_sLastReply;
        } else {
            SetLastErrorCode(kErrorBadCommand);
            return false;
        }
    }
    if (refusal && accepted == 0) {
        SetLastErrorCode(kErrorBadCommand);
        return false;
    }
    if (!step("DATA\r\n", 354))
        return false;
    // Header, body and end of data in one send: sent apart, each piece after the first
    // would wait for the server's delayed acknowledgement of the one before.
    std::string data = message.BuildHeader(highPriority);
    data += message.GetBody();
    data += "\r\n.\r\n";
    if (!step(data, 250))
        return false;
    m_bResetFirst = false;
    if (refusal) {
        m_sLastReply = *refusal;
        SetLastErrorCode(kErrorBadCommand);
        return false;
    }
    return true;
}

bool CSMTPConnection::Disconnect() {
    bool ok = false;
    // A server that let a reply wait run out would most likely keep QUIT waiting as long.
    if (m_bConnected != 0 && !m_bTimedOut) {
        SendText("QUIT\r\n");
        ok = ExpectReply(221);
        if (!ok)
            SetLastErrorCode(kErrorBadCommand);
    }
    m_bConnected = 0;
    CloseSocket();
    return ok;
}

// ---------------------------------------------------------------------------------------
// CSMTPSession

bool CSMTPServer::operator==(const CSMTPServer& other) const {
    return server == other.server && port == other.port && logOn == other.logOn &&
           (!logOn || (user == other.user && password == other.password));
}

int CSMTPSession::Send(const CSMTPServer& to, const CSMTPMessage& message, int highPriority) {
    m_sPlainReason.clear();
    if (m_connection != nullptr && m_connection->Reusable() && m_to == to) {
        m_connection->SetStopGrace(m_stopGrace);
        const bool sent = m_connection->SendMessage(message, highPriority);
        m_sFailReason = m_connection->GetFailureReason();
        if (sent || !m_connection->LostBeforeMail()) {
            m_sPlainReason = m_sConnectionPlainReason;
            return MailResultOf(to.logOn, true, sent);
        }
    }
    End();
    m_connection = std::make_unique<CSMTPConnection>();
    m_connection->SetStopGrace(m_stopGrace);
    // The settings the context serves, the password left out: it is the same trust store.
    m_connection->SetTlsContext(
        m_tlsContext.Get(to.server + ":" + std::to_string(to.port) + ":" + to.user));
    const bool connected =
        to.logOn ? m_connection->ConnectWithLogin(to.server.c_str(), to.port, to.user, to.password)
                 : m_connection->Connect(to.server.c_str(), to.port);
    m_sFailReason = m_connection->GetFailureReason();
    if (!connected) {
        m_connection.reset();
        return MailResultOf(to.logOn, false, false);
    }
    m_to = to;
    m_sConnectionPlainReason = m_sPlainReason = m_connection->GetPlainFallbackReason();
    const bool sent = m_connection->SendMessage(message, highPriority);
    m_sFailReason = m_connection->GetFailureReason();
    return MailResultOf(to.logOn, true, sent);
}

void CSMTPSession::End(bool forgetTls) {
    if (m_connection != nullptr) {
        m_connection->SetStopGrace(m_stopGrace);
        m_connection->Disconnect();
        m_connection.reset();
    }
    m_to.password.clear();
    if (forgetTls)
        m_tlsContext.Clear();
}
