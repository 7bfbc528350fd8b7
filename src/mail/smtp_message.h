#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

// The mail the SMTP client sends: addresses and one single-part plain-text message (RFC 5322
// and MIME, UTF-8). A message is used by one thread at a time.

// A display name and a mailbox.
class CSMTPAddress {
public:
    CSMTPAddress() = default;
    CSMTPAddress(std::string friendlyName, std::string emailAddress);

    // The bare address when the friendly name is empty, "<address>" when the name is the
    // address, else "name <address>": the name as it is when it is a phrase of atoms,
    // RFC 2047 encoded words when it holds non-ASCII text, a quoted string otherwise.
    std::string FormatAddress() const;

    std::string m_sFriendlyName;
    std::string m_sEmailAddress;
};

// One single-part plain-text message in UTF-8: no Reply-To line and no MIME parts, ever.
class CSMTPMessage {
public:
    CSMTPMessage();
    virtual ~CSMTPMessage() = default;

    // Stores `text` with every line end made CR LF, quoted-printable when a line would pass
    // 998 octets, then dot-stuffed (StuffDots).
    void SetBody(const std::string& text);
    // Stores the body again for a server that did not offer 8BITMIME (`eightBit` false):
    // then text that is not ASCII goes quoted-printable too.
    void EncodeBody(bool eightBit);
    const std::string& GetBody() const { return m_sBody; }
    // "7bit", "8bit" or "quoted-printable": how the body is stored.
    const char* GetTransferEncoding() const { return m_pTransferEncoding; }

    // Appends a copy of `address` and returns its index (the count before the call).
    int AddRecipient(const CSMTPAddress& address);
    // The recipient at `index`; nothing when the index is out of range.
    std::optional<CSMTPAddress> GetRecipient(int index) const;
    int GetNumberOfRecipients() const { return static_cast<int>(m_Recipients.size()); }

    // The header lines (From, To, Subject, Date, for high priority X-Priority and
    // X-MSMail-Priority, X-Mailer, then Message-ID, MIME-Version, Content-Type and
    // Content-Transfer-Encoding) and the empty line that ends the header. CR and LF in any
    // value become blanks, so no value can start a header line of its own; non-ASCII text is
    // in encoded words, and lines over 78 characters are folded where the text allows.
    virtual std::string BuildHeader(int highPriority) const;
    // The same with the Date line for the given time instead of now.
    std::string BuildHeaderAt(int highPriority, time_t when) const;

    // Doubles the "." at the start of every line (the first line, and after every LF).
    static void StuffDots(std::string& text);
    // Makes every line end CR LF: a lone LF or a lone CR becomes CR LF.
    static std::string NormalizeLineEnds(const std::string& text);
    // "%a, %d %b %Y %H:%M:%S %z" for `when` in local time, English names in any locale.
    static std::string FormatDate(time_t when);
    // A Message-ID unique to this call: time, process, a counter, and the host name when
    // it is a full domain name, else the domain of `senderAddress`. Any thread.
    static std::string MakeMessageId(time_t when, const std::string& senderAddress);

    CSMTPAddress m_From;
    std::string m_sSubject;
    std::string m_sXMailer;
    std::vector<CSMTPAddress> m_Recipients;

private:
    std::string m_sText;  // normalised, before any encoding
    std::string m_sBody;  // already normalised, encoded and dot-stuffed
    const char* m_pTransferEncoding = "7bit";
};

// The local host name when it is a plain domain name, else empty. Any thread.
std::string PlainHostName();
