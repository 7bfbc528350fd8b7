#include "mail/smtp_message.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "mail/base64.h"

namespace {

constexpr const char* kXMailer = "CSMTPConnection v1.21";

// Header lines longer than this are folded where the text allows (RFC 5322 2.1.1).
constexpr size_t kFoldColumn = 78;
// A line that holds encoded words may not be longer (RFC 2047 2).
constexpr size_t kEncodedWordColumn = 76;
// The longest word, with the blanks before it, that fits a header line of 998 octets behind
// any field name written here; a longer one cannot be folded and goes as encoded words.
constexpr size_t kLongestWord = 998 - sizeof "X-Mailer: ";
constexpr const char* kEncodedWordStart = "=?UTF-8?B?";
// The blanks at which header text may be folded.
constexpr const char* kBlanks = " \t";
// The longest body line that servers take: longer ones go quoted-printable.
constexpr size_t kMaxBodyLine = 998;
// UTF-8 bytes per encoded word: with "=?UTF-8?B?" and "?=" its 52 Base64 characters make a
// word of 64, which fits a line even behind "Subject: ".
constexpr size_t kEncodedWordBytes = 39;

// A CR or LF in a header value would start a header line of its own.
std::string HeaderSafe(std::string text) {
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A character that may stand in an atom (RFC 5322 3.2.3).
bool IsAtomText(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

// True when `name` is atoms separated by single blanks, so that it may stand unquoted.
bool IsPhraseOfAtoms(const std::string& name) {
    bool atomStart = true;
    for (const char c : name) {
        if (c == ' ') {
            if (atomStart)
                return false;
            atomStart = true;
        } else if (!IsAtomText(c)) {
            return false;
        } else {
            atomStart = false;
        }
    }
    return !atomStart;
}

std::string QuotedString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// Non-ASCII text as RFC 2047 encoded words (UTF-8, Base64) separated by blanks, which
// readers drop between encoded words. Words end on character boundaries, so each decodes
// on its own.
std::string EncodedWords(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = std::min(text.size(), start + kEncodedWordBytes);
        while (end < text.size() && end > start + 1 &&
               (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        if (!out.empty())
            out += ' ';
        CMimeString encoded(CMimeString::kEncode, CMimeString::kBase64Algo,
                            text.substr(start, end - start));
        out += kEncodedWordStart + encoded.GetString() + "?=";
        start = end;
    }
    return out;
}

// Appends the pieces of `text` at which a folded line may end: each run of blanks begins a
// piece together with the word after it, so that a fold never leaves blanks alone on a line.
void AppendWords(std::vector<std::string>& pieces, const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t word = std::min(text.find_first_not_of(kBlanks, start), text.size());
        const size_t end = std::min(text.find_first_of(kBlanks, word), text.size());
        pieces.push_back(text.substr(start, end - start));
        start = end;
    }
}

// Header text as it is when ASCII and every word fits a line, else as encoded words.
std::string HeaderText(const std::string& text) {
    std::vector<std::string> pieces;
    AppendWords(pieces, text);
    const bool fits = std::all_of(pieces.begin(), pieces.end(),
                                  [](const std::string& p) { return p.size() <= kLongestWord; });
    return IsAscii(text) && fits ? text : EncodedWords(text);
}

// One header line from its field name and pieces, folded before a piece where the line
// would pass 78 characters, or 76 once it holds encoded words: a piece that begins with a
// blank moves to the next line as it is, any other gets a blank in front. Never between the
// field name and its first piece, nor before blanks that end the text: a line of blanks
// alone ends the header for lax readers.
std::string FoldedField(const std::vector<std::string>& pieces) {
    std::string out;
    size_t lineStart = 0;
    bool encodedLine = false;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string& piece = pieces[i];
        const bool encoded = piece.find(kEncodedWordStart) != std::string::npos;
        const size_t column = encoded || encodedLine ? kEncodedWordColumn : kFoldColumn;
        if (i >= 2 && out.size() - lineStart + piece.size() > column &&
            piece.find_first_not_of(kBlanks) != std::string::npos) {
            out += "\r\n";
            lineStart = out.size();
            encodedLine = false;
            if (piece.find_first_of(kBlanks) != 0)
                out += ' ';
        }
        out += piece;
        encodedLine = encodedLine || encoded;
    }
    return out + "\r\n";
}

std::string Field(const char* name, const std::string& value) {
    std::vector<std::string> pieces = {std::string(name) + ":"};
    AppendWords(pieces, " " + value);
    return FoldedField(pieces);
}

// A host name or mail domain that may stand as it is in a greeting or a Message-ID.
bool IsPlainDomain(const std::string& name) {
    return !name.empty() && name.front() != '.' && name.back() != '.' &&
           name.find("..") == std::string::npos &&
           name.find_first_not_of(
               "abcdefghijklmnopqrstuvwxyz"
               "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
               "0123456789-.") == std::string::npos;
}

size_t LongestLine(const std::string& text) {
    size_t longest = 0;
    for (size_t start = 0;;) {
        const size_t end = std::min(text.find("\r\n", start), text.size());
        longest = std::max(longest, end - start);
        if (end == text.size())
            return longest;
        start = end + 2;
    }
}

// Quoted-printable (RFC 2045 6.7) of text whose line ends are CR LF: lines of at most 76
// characters; '=', bytes that are not printable ASCII, and a blank or tab that would end a
// line as "=XX".
std::string QuotedPrintable(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    size_t column = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (text.compare(i, 2, "\r\n") == 0) {
            out += "\r\n";
            ++i;
            column = 0;
            continue;
        }
        const bool lineEnd = i + 1 == text.size() || text.compare(i + 1, 2, "\r\n") == 0;
        const bool literal =
            (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnd);
        const size_t width = literal ? 1 : 3;
        if (column + width > 75) {
            out += "=\r\n";
            column = 0;
        }
        if (literal) {
            out += static_cast<char>(c);
        } else {
            out += '=';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        column += width;
    }
    return out;
}

}  // namespace

std::string PlainHostName() {
    char name[100];
    if (gethostname(name, sizeof name) != 0 || std::memchr(name, '\0', sizeof name) == nullptr)
        return std::string();
    return IsPlainDomain(name) ? std::string(name) : std::string();
}

// ---------------------------------------------------------------------------------------
// CSMTPAddress

CSMTPAddress::CSMTPAddress(std::string friendlyName, std::string emailAddress)
    : m_sFriendlyName(std::move(friendlyName)), m_sEmailAddress(std::move(emailAddress)) {}

std::string CSMTPAddress::FormatAddress() const {
    const std::string name = HeaderSafe(m_sFriendlyName);
    const std::string address = HeaderSafe(m_sEmailAddress);
    if (name.empty())
        return address;
    // An address is no display name ('@' and '.' are specials): readers and strict servers
    // refuse "a@b <a@b>".
    if (name == address)
        return "<" + address + ">";
    const std::string text = HeaderText(name);
    const std::string phrase = text != name            ? text
                               : IsPhraseOfAtoms(name) ? name
                                                       : QuotedString(name);
    return phrase + " <" + address + ">";
}

// ---------------------------------------------------------------------------------------
// CSMTPMessage

CSMTPMessage::CSMTPMessage() : m_sXMailer(kXMailer) {}

void CSMTPMessage::SetBody(const std::string& text) {
    // Line ends are made CR LF first: a lone LF or CR left in the body could otherwise pair
    // up with a following "." into an end-of-data line on some servers.
    m_sText = NormalizeLineEnds(text);
    EncodeBody(true);
}

void CSMTPMessage::EncodeBody(bool eightBit) {
    std::string stuffed = m_sText;
    StuffDots(stuffed);
    // Servers refuse a line over 998 octets, and relays break it; quoted-printable brings it
    // to the reader unchanged. So it does 8-bit text through a server that may strip the
    // high bit because it never said it takes 8BITMIME.
    if (LongestLine(stuffed) > kMaxBodyLine || (!eightBit && !IsAscii(m_sText))) {
        m_pTransferEncoding = "quoted-printable";
        m_sBody = QuotedPrintable(m_sText);
        StuffDots(m_sBody);
        return;
    }
    m_pTransferEncoding = IsAscii(m_sText) ? "7bit" : "8bit";
    m_sBody.swap(stuffed);
}

int CSMTPMessage::AddRecipient(const CSMTPAddress& address) {
    m_Recipients.push_back(address);
    return static_cast<int>(m_Recipients.size()) - 1;
}

std::optional<CSMTPAddress> CSMTPMessage::GetRecipient(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_Recipients.size())
        return std::nullopt;
    return m_Recipients[static_cast<size_t>(index)];
}

std::string CSMTPMessage::NormalizeLineEnds(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 2);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

void CSMTPMessage::StuffDots(std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    text.swap(out);
}

std::string CSMTPMessage::FormatDate(time_t when) {
    // Mail dates use English names whatever the user's locale is.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm local {};
    if (localtime_r(&when, &local) == nullptr || local.tm_wday < 0 || local.tm_wday > 6 ||
        local.tm_mon < 0 || local.tm_mon > 11)
        return std::string();
    // The zone as a numeric offset: zone names are not valid in mail ("CET" reads as
    // unknown, "+05" as five minutes).
    const long offset = local.tm_gmtoff < 0 ? -local.tm_gmtoff : local.tm_gmtoff;
    char text[128];
    const int n = std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d %c%02ld%02ld",
                                kDays[local.tm_wday], local.tm_mday, kMonths[local.tm_mon],
                                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                                local.tm_gmtoff < 0 ? '-' : '+', offset / 3600, offset / 60 % 60);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text)
        return std::string();
    return std::string(text, static_cast<size_t>(n));
}

std::string CSMTPMessage::BuildHeader(int highPriority) const {
    return BuildHeaderAt(highPriority, time(nullptr));
}

std::string CSMTPMessage::MakeMessageId(time_t when, const std::string& senderAddress) {
    static std::atomic<uint32_t> counter{0};
    std::string domain = PlainHostName();
    if (domain.find('.') == std::string::npos) {
        const size_t at = senderAddress.rfind('@');
        const std::string senderDomain =
            at == std::string::npos ? "" : senderAddress.substr(at + 1);
        if (IsPlainDomain(senderDomain))
            domain = senderDomain;
        else if (domain.empty())
            domain = "localhost";
    }
    // Appended rather than `"<" + text`: GCC 12 at -O3 reports a false -Wrestrict there.
    std::string id = "<";
    id += std::to_string(static_cast<long long>(when));
    id += '.';
    id += std::to_string(getpid());
    id += '.';
    id += std::to_string(++counter);
    id += '@';
    id += domain;
    id += '>';
    return id;
}

std::string CSMTPMessage::BuildHeaderAt(int highPriority, time_t when) const {
    std::vector<std::string> to = {"To:"};
    for (size_t i = 0; i < m_Recipients.size(); ++i) {
        // Appended rather than `" " + text`: GCC 12 at -O3 reports a false -Wrestrict there.
        std::string address = i == 0 ? " " : "";
        address += m_Recipients[i].FormatAddress();
        AppendWords(to, address);
        if (i + 1 < m_Recipients.size())
            to.back() += ',';
    }
    if (m_Recipients.empty())
        to.push_back(" ");
    std::string header = Field("From", m_From.FormatAddress());
    header += FoldedField(to);
    header += Field("Subject", HeaderText(HeaderSafe(m_sSubject)));
    header += Field("Date", FormatDate(when));
    if (highPriority != 0)
        header += "X-Priority: 1\r\nX-MSMail-Priority: High\r\n";
    header += Field("X-Mailer", HeaderSafe(m_sXMailer));
    header += "Message-ID: " + MakeMessageId(when, m_From.m_sEmailAddress) + "\r\n";
    header += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n";
    header += std::string("Content-Transfer-Encoding: ") + m_pTransferEncoding + "\r\n\r\n";
    return header;
}
