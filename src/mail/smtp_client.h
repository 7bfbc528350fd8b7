#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "mail/smtp_message.h"
#include "mail/tls_socket.h"

// The system's own SMTP client: a TCP connection, TLS whenever the server offers it (from the
// first byte on port 465, else through STARTTLS; without a login, plain again when the
// STARTTLS handshake fails), an EHLO greeting, AUTH LOGIN or PLAIN only inside TLS with a
// verified certificate, one single-part plain-text message (RFC 5322 and MIME, UTF-8) to all
// recipients per transaction, then QUIT. CSMTPSession lets mails in a row share a connection.
// Every call blocks the calling thread. A connection and a message are used by one thread
// at a time (the mail queue thread); connections share only their TLS context.
//
// Failures return false and leave a code in the thread's last-error value
// (platform/last_error.h): the codes below, or a socket error code from
// SocketErrorCode().

// Codes left in the thread's last-error value.
constexpr int kErrorBadCommand = 22;             // MAIL FROM / RCPT / DATA / QUIT refused
constexpr int kErrorInvalidParameter = 87;       // address unsafe for an SMTP command line
constexpr int kWsaErrorInterrupted = 10004;      // the calling worker thread is stopping
constexpr int kWsaErrorInvalidArgument = 10022;  // server name does not resolve
constexpr int kWsaErrorMessageSize = 10040;      // reply longer than the reply buffer
constexpr int kWsaErrorProtocol = 10043;         // reply code differs from the expected one
constexpr int kWsaErrorConnReset = 10054;        // the server closed the connection
constexpr int kWsaErrorNotConnected = 10057;     // no socket open
constexpr int kWsaErrorTimedOut = 10060;         // no connect or reply data in the idle limit
constexpr int kWsaErrorConnRefused = 10061;

// The socket error code reported for an errno value (Winsock-style numbers for the usual
// socket errors, 10000 + errno for the rest). Any thread.
int SocketErrorCode(int errnoValue);

// Mail results that the mail queue thread reports for one job.
constexpr int kMailResultSent = 0;
constexpr int kMailResultLoginConnectFailed = 1;
constexpr int kMailResultConnectFailed = 2;
constexpr int kMailResultSendFailed = 3;

// Maps the outcome of one mail job to its result 0 to 3: `logOn` says whether the job
// connected with ConnectWithLogin (else Connect), `connected` what that call returned,
// `sent` what SendMessage returned (ignored when not connected). Any thread.
int MailResultOf(bool logOn, bool connected, bool sent);

// The time a worker thread told to stop still gives its mails: its waits for a server go on
// until `graceMs` have passed since the stop was first seen. One object serves every mail the
// thread sends, so that together they take no longer. Used by that thread only.
class StopGrace {
public:
    explicit StopGrace(uint32_t graceMs) : m_graceMs(graceMs) {}
    // True when `stopping` and the grace has run out; the first call that sees the stop
    // starts the grace.
    bool Over(bool stopping);
    bool started() const { return m_started; }

private:
    uint32_t m_graceMs;
    uint32_t m_startTick = 0;
    bool m_started = false;
};

// One connection to an SMTP server. Made, used and destroyed by one thread; serves one mail or
// several in a row.
class CSMTPConnection {
public:
    static constexpr uint32_t kDefaultIdleLimitMs = 18000;
    static constexpr uint32_t kDefaultWaitMs = 8000;

    CSMTPConnection();
    // Sends QUIT when still connected and closes any open socket.
    ~CSMTPConnection();
    CSMTPConnection(const CSMTPConnection&) = delete;
    CSMTPConnection& operator=(const CSMTPConnection&) = delete;

    // Connects, greets with EHLO, takes TLS and logs in with AUTH LOGIN (AUTH PLAIN when the
    // server offers only that); true when ready for a message. The password is sent only
    // inside TLS with a certificate verified for `server`: otherwise nothing of the login is
    // sent and the connect fails.
    bool ConnectWithLogin(const char* server, uint16_t port, const std::string& user,
                          const std::string& password);
    // Connects and greets with EHLO (HELO when the server refuses EHLO), taking TLS when the
    // server offers it, even with a certificate that does not verify; when the STARTTLS
    // handshake fails (not a time-out), connects again and stays plain (GetPlainFallbackReason
    // says why). True when ready for a message.
    bool Connect(const char* server, uint16_t port);
    // The whole mail transaction (RSET first when the one before was left unfinished); true
    // when the server accepted the message for every recipient. A refused recipient does not
    // end it: the message still goes to those accepted, and the result is false. The
    // connection stays open either way: ending it is the caller's task.
    bool SendMessage(const CSMTPMessage& message, int highPriority);
    // QUIT when connected, then closes the socket; true only when QUIT was answered 221.
    // After a reply wait timed out the server is taken to be gone: no QUIT is sent.
    bool Disconnect();

    // The reply text kept by the last failed read or failed code check.
    std::string GetLastReply() const { return m_sLastReply; }
    // Why the latest connect or SendMessage failed, in words for a log line or a box: the
    // TLS failure, else the server's last reply, else the socket error. Empty after success.
    const std::string& GetFailureReason() const { return m_sFailReason; }
    // Why the connection went in plain although the server offered STARTTLS: the TLS
    // handshake failed and there is no login (an old relay). Empty otherwise.
    const std::string& GetPlainFallbackReason() const { return m_sPlainReason; }
    // True when the connection can carry another transaction: connected, every command went
    // out and every reply came whole, none of them 421.
    bool Reusable() const { return m_bConnected != 0 && !m_bBroken; }
    // True when the latest SendMessage failed before the server took its MAIL FROM because
    // the server ended the connection (closed it, or answered 421): the message may go again
    // over a new connection.
    bool LostBeforeMail() const { return m_bLostBeforeMail; }
    // The code of the latest reply read (-1 when none was read or it had no code).
    int GetLastCode() const { return m_nLastCode; }
    bool IsConnected() const { return m_bConnected != 0; }

    // Time limits of reply reads: a read fails when no data came for more than `idleLimitMs`;
    // each wait for data lasts at most `waitMs`. The TCP connect fails, too, when the server
    // has not accepted it within `idleLimitMs`. For tests; the defaults are 18,000 and 8,000.
    void SetReplyTimeLimits(uint32_t idleLimitMs, uint32_t waitMs);
    // The limits that connections made from now on start with (any thread; for tests of
    // code that makes its own connections, such as the mail queue thread).
    static void SetDefaultReplyTimeLimits(uint32_t idleLimitMs, uint32_t waitMs);
    // Without a grace, every wait gives up at once when the calling worker is told to stop;
    // with one, only when the grace has run out. `grace` outlives the connection's use.
    void SetStopGrace(StopGrace* grace) { m_stopGrace = grace; }
    // The TLS context (from a TlsContext) that the next connects use; nullptr, the default,
    // for one of their own.
    void SetTlsContext(ssl_ctx_st* context) { m_sharedTls = context; }

private:
    bool StopEndsWait();
    bool OpenSocket();
    bool ConnectSocket(const char* server, uint16_t port);
    bool Open(const char* server, uint16_t port, const std::string* user,
              const std::string* password);
    bool Attempt(const char* server, uint16_t port, const std::string* user,
                 const std::string* password);
    bool Dialogue(const char* server, uint16_t port, const std::string* user,
                  const std::string* password);
    bool Hello(bool heloFallback);
    bool Offers(const char* keyword, const char* parameter = nullptr) const;
    bool StartTls(const char* server);
    bool Login(const std::string& user, const std::string& password);
    bool Transaction(const CSMTPMessage& message, int highPriority);
    bool Refuse(const std::string& reason, int code = kWsaErrorProtocol);
    bool WaitSocket(short events, uint32_t since, uint32_t waitMs);
    bool NoteFailure();
    ssize_t ReceiveSome(char* buffer, size_t room);
    ssize_t SendSome(const char* data, size_t length);
    std::string LocalHostName() const;
    bool ReceiveReply(uint32_t& lastDataTick, std::string& text);
    bool FailRead(int code);
    bool ReadReply(int expectedCode, std::string* text = nullptr);
    bool ReadReplySkip250(int expectedCode);
    bool ExpectReply(int expectedCode) { return ReadReply(expectedCode); }
    bool ExpectAuthReply(int expectedCode) { return ReadReplySkip250(expectedCode); }
    bool SendRaw(const char* data, size_t length);
    bool SendText(const std::string& text) { return SendRaw(text.data(), text.size()); }
    bool SendLoginLine(const std::string& value);
    void CloseSocket();

    int m_socket = -1;
    int m_bConnected = 0;
    std::string m_sLastReply;
    uint32_t m_dwIdleLimit;
    uint32_t m_dwWaitMs;
    int m_nLastCode = -1;
    bool m_bTimedOut = false;    // a reply wait ran out: QUIT would only wait once more
    std::string m_pending;       // received bytes behind the last reply read
    bool m_bBroken = false;      // the stream no longer starts at a reply, or the server ends
    int m_nBreakCode = 0;        // the read failure that broke it
    bool m_bResetFirst = false;  // a transaction was begun and not ended: RSET before the next
    bool m_bLostBeforeMail = false;
    bool m_bHandshakeFailed = false;  // the STARTTLS handshake failed (not a wait)
    bool m_bPlainOnly = false;        // the connect takes no STARTTLS
    std::string m_sPlainReason;
    ssl_ctx_st* m_sharedTls = nullptr;
    TlsSocket m_tlsSocket;                  // active while the dialogue runs inside TLS
    std::vector<std::string> m_extensions;  // lines of the latest EHLO reply after the first
    std::string m_sFailReason;
    StopGrace* m_stopGrace = nullptr;
};

// Where a mail goes: server, port and login (user and password count only with `logOn`).
struct CSMTPServer {
    std::string server;
    uint16_t port = 0;
    bool logOn = false;
    std::string user;
    std::string password;

    bool operator==(const CSMTPServer& other) const;
};

// Sends mails one after the other, each with its own result, sharing one connection while they
// go to the same server, port and login: the next mail's MAIL FROM follows the last
// transaction (RSET first when it failed). A kept connection that the server has ended costs
// a new connection, never the mail. The TLS context is kept for every connection it makes
// (see TlsContext). Made and used by one thread (the mail queue thread).
class CSMTPSession {
public:
    CSMTPSession() = default;
    // Ends a kept connection with QUIT.
    ~CSMTPSession() { End(); }
    CSMTPSession(const CSMTPSession&) = delete;
    CSMTPSession& operator=(const CSMTPSession&) = delete;

    // Sends one mail over the kept connection, or a new one; its result 0 to 3 (MailResultOf).
    int Send(const CSMTPServer& to, const CSMTPMessage& message, int highPriority);
    // Why the latest Send failed; empty after success.
    const std::string& GetFailureReason() const { return m_sFailReason; }
    // Set when the latest mail went in plain because the STARTTLS handshake failed (see
    // CSMTPConnection::GetPlainFallbackReason); empty otherwise.
    const std::string& GetPlainFallbackReason() const { return m_sPlainReason; }
    // QUIT on the kept connection, if any; `forgetTls` also drops the TLS context, so that the
    // next connection reads the trust store again.
    void End(bool forgetTls = false);
    // The grace the connections' waits get from now on (see CSMTPConnection::SetStopGrace).
    void SetStopGrace(StopGrace* grace) { m_stopGrace = grace; }

private:
    std::unique_ptr<CSMTPConnection> m_connection;
    CSMTPServer m_to;
    TlsContext m_tlsContext;
    StopGrace* m_stopGrace = nullptr;
    std::string m_sFailReason;
    std::string m_sPlainReason;
    std::string m_sConnectionPlainReason;
};
