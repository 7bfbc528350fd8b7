#include "alerts/log_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "alerts/event_text.h"
#include "config/setup_info.h"
#include "engine/host_item.h"

CLogFile g_logFile;
CFileError g_logFileException;

namespace {

// How long a missing path is waited for before it is made here: 100 ms.
constexpr int kPathWaitSteps = 500;
constexpr useconds_t kPathWaitStepUs = 200;

int CauseOfErrno(int error) {
    switch (error) {
        case ENOENT:
            return kFileErrorNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case EISDIR:
        case ELOOP:
            return kFileErrorBadPath;
        case EMFILE:
        case ENFILE:
            return kFileErrorTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
            return kFileErrorAccessDenied;
        case EWOULDBLOCK:
            return kFileErrorSharingViolation;
        default:
            return kFileErrorGeneric;
    }
}

// Opens `path` as the log file is opened, or fills g_logFileException and returns -1.
int OpenForAppend(const std::string& path) {
    // O_NONBLOCK only so that a FIFO without a reader cannot hang the interface.
    int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    int error = errno;
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        // File systems without flock leave the file shared rather than unusable.
        if (error == EWOULDBLOCK) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        g_logFileException.cause = CauseOfErrno(error);
        g_logFileException.os_error = error;
        g_logFileException.file_name = path;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// A rotation renames the file and compresses it, and the path is looked at before each
// line; but a line written between that look and its write would still go to the renamed
// file, and be lost if the compressor had read the file to its end by then. So each line
// holds a write lease from before the look until it is in the file: the kernel holds back
// whoever opens the file meanwhile (the compressor, a reader) until the lease is let go.
// Without a lease (another process has the file open, a file system without leases, a file
// of another owner) the look before each line still holds for all but that gap.
bool TakeLease(int fd) {
    // The kernel tells the holder that someone waits with a signal: SIGIO unless set, which
    // would end the process, and letting a lease go unsets it. The lease is let go once the
    // line is written in any case, so the notice is a signal ignored by default.
    return fcntl(fd, F_SETSIG, SIGURG) == 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
}

void LetLeaseGo(int fd) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
}

bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

std::string SignedDelay(uint32_t value) {
    // Delays are shown as signed numbers; the all-ones "no reply yet" minimum shows as 0.
    int32_t shown = value == 0xFFFFFFFFu ? 0 : static_cast<int32_t>(value);
    return std::to_string(shown);
}

}  // namespace

CLogFile::~CLogFile() {
    Close();
}

bool CLogFile::Open(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_lock);
    CloseLocked();
    const int fd = OpenForAppend(path);
    if (fd < 0)
        return false;
    m_path = path;
    AdoptLocked(fd);
    return true;
}

void CLogFile::AdoptLocked(int fd) {
    if (m_fd >= 0)
        close(m_fd);
    m_fd = fd;
    m_leased = false;  // a lease goes with the file closed
    struct stat opened {};
    fstat(fd, &opened);
    m_device = opened.st_dev;
    m_inode = opened.st_ino;
    m_waitedForPath = false;
}

void CLogFile::FollowPathLocked() {
    // Looked at before every line (one stat, about a microsecond): a rotation may compress
    // the renamed file and delete it at once, and a line that went there after the
    // compressor's last read would be lost. A file opened here is looked at once more with
    // its lease taken, in case a rotation renamed it in between.
    for (int round = 0; round < 2; ++round) {
        struct stat named {};
        const bool found = stat(m_path.c_str(), &named) == 0;
        if (found && named.st_dev == m_device && named.st_ino == m_inode)
            return;
        if (m_leased)
            LetLeaseGo(m_fd);  // the line goes elsewhere: whoever opens this file need not wait
        m_leased = false;
        // A rotation renames the file and then makes the new one. A file made here in
        // between would be in its way: it is moved aside (and its lines lost when the next
        // one is moved to the same name). So a missing path is first waited for, once per
        // open file.
        if (!found && errno == ENOENT && !m_waitedForPath) {
            m_waitedForPath = true;
            for (int wait = 0; wait < kPathWaitSteps && stat(m_path.c_str(), &named) != 0; ++wait)
                usleep(kPathWaitStepUs);
        }
        const int fd = OpenForAppend(m_path);
        if (fd < 0)
            return;
        AdoptLocked(fd);
        m_leased = TakeLease(fd);
    }
}

void CLogFile::Close() {
    std::lock_guard<std::mutex> lock(m_lock);
    CloseLocked();
}

void CLogFile::CloseLocked() {
    if (m_fd >= 0) {
        close(m_fd);  // also releases the lock
        m_fd = -1;
    }
    m_path.clear();
}

bool CLogFile::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_fd >= 0;
}

bool CLogFile::Flush() {
    return IsOpen();
}

bool CLogFile::WriteLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 2);
    for (char c : text)
        line.push_back(c == '\r' || c == '\n' ? ' ' : c);
    line.append("\r\n");
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_fd < 0)
        return false;
    m_leased = TakeLease(m_fd);
    FollowPathLocked();
    const bool written = WriteAll(m_fd, line.data(), line.size());
    if (m_leased)
        LetLeaseGo(m_fd);
    return written;
}

bool ReopenLogFile(const std::string& logfilename) {
    g_logFile.Close();
    if (logfilename.empty())
        return true;
    return g_logFile.Open(logfilename);
}

std::string LogFileOpenFailedText(const std::string& logfilename) {
    return "OPEN log file of   " + logfilename + "   failed!";
}

std::string FormatEventLine(const CHostItem& host, const std::tm& local) {
    return "EVENT: " + FormatDateText(local) + "   " + host.name + "    " +
           EventListAddressText(host) + "    " + EventText(host);
}

std::string FormatEventCsvLine(const CHostItem& host, const std::tm& local) {
    return FormatCsvDateText(local) + "," + host.name + "," + AddressText(host) + "," +
           EventText(host);
}

std::string FormatMailLine(bool queued, const std::string& smtpserver, const std::string& subject) {
    return (queued ? "MAIL: OK " : "MAIL: ERROR ") + smtpserver + " " + subject;
}

std::string FormatMailFailedLine(int result, const std::string& smtpserver,
                                 const std::string& subject, const std::string& reason) {
    return "MAIL: FAILED " + std::to_string(result) + " " + smtpserver + " " + subject + " (" +
           reason + ")";
}

std::string FormatMailsDroppedLine(uint32_t count) {
    return "MAIL: DROPPED " + std::to_string(count) + " queued mails at exit";
}

std::string FormatMailUnencryptedLine(const std::string& smtpserver, const std::string& subject,
                                      const std::string& reason) {
    return "MAIL: UNENCRYPTED " + smtpserver + " " + subject + " (" + reason + ")";
}

std::string FormatExecLine(bool queued, const std::string& exefilename,
                           const std::string& parameters) {
    return (queued ? "EXEC: OK " : "EXEC: ERROR ") + exefilename + " " + parameters;
}

std::string FormatTimeLine(const std::string& dateText) {
    return "TIME: " + dateText;
}

std::string FormatSummaryLine(const CHostItem& host) {
    // A host never sent to shows a full loss rather than its stored (0) rate.
    double rate = host.sent_count.load() == 0 ? 100.0 : static_cast<double>(host.lost_rate);
    return "SUMMARY: " + host.name + ";" + "Delay: Min/Max/Aver: " + SignedDelay(host.rtt_min) +
           "ms/" + SignedDelay(host.rtt_max) + "ms/" + SignedDelay(host.rtt_avg) +
           "ms/; Lost rate: " + FormatTwoDecimals(rate) + "%";
}

bool LogEventLine(const CHostItem& host, const std::tm& local, const CSetupInfo& setup) {
    if (!g_logFile.IsOpen() || setup.logchange == 0)
        return false;
    return g_logFile.WriteLine(setup.LogAsCsv() ? FormatEventCsvLine(host, local)
                                                : FormatEventLine(host, local));
}

bool LogMailLine(bool queued, const std::string& subject, const CSetupInfo& setup) {
    if (!g_logFile.IsOpen() || setup.lognotify == 0)
        return false;
    return g_logFile.WriteLine(FormatMailLine(queued, setup.smtpserver, subject));
}

bool LogMailFailedLine(int result, const std::string& smtpserver, const std::string& subject,
                       const std::string& reason) {
    return g_logFile.WriteLine(FormatMailFailedLine(result, smtpserver, subject, reason));
}

bool LogMailsDroppedLine(uint32_t count) {
    return g_logFile.WriteLine(FormatMailsDroppedLine(count));
}

bool LogMailUnencryptedLine(const std::string& smtpserver, const std::string& subject,
                            const std::string& reason) {
    return g_logFile.WriteLine(FormatMailUnencryptedLine(smtpserver, subject, reason));
}

bool LogExecLine(bool queued, const std::string& parameters, const CSetupInfo& setup) {
    if (!g_logFile.IsOpen() || setup.lognotify == 0)
        return false;
    return g_logFile.WriteLine(FormatExecLine(queued, setup.exefilename, parameters));
}

bool LogTimeLine(const CSetupInfo& setup) {
    if (!g_logFile.IsOpen() || setup.logall == 0)
        return false;
    return g_logFile.WriteLine(FormatTimeLine(NowText()));
}

bool LogSummaryLine(const CHostItem& host, const CSetupInfo& setup) {
    if (!g_logFile.IsOpen() || setup.logall == 0 || host.LoadAddr4() == 0)
        return false;
    return g_logFile.WriteLine(FormatSummaryLine(host));
}
