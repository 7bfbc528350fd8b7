// Writes a stored setup for the real program: N hosts counting up from a base address, the
// service started at start-up and no run-at-logon entry, into $XDG_CONFIG_HOME/velmora/ (the
// program's own store). Benchmarks that run the installed program as a user would start it
// over this setup.
//
// Usage: make_setup [--hosts N] [--base ADDRESS] [--interval MS] [--timeout MS] [--log FILE]
//                   [--lost-count N] [--smtp-server HOST --smtp-port PORT --from ADDRESS
//                   --to ADDRESS [--to ADDRESS...] [--user NAME --pass PASSWORD]]
//
// The base is an IPv4 address (127.0.0.1 by default; the hosts count up from it) or an IPv6
// address (every host is that address: on loopback only ::1 answers).
// --lost-count: a host is announced down after N requests in a row went unanswered, and
// judged by that alone (no loss-rate alert), so one outage and its end give one down and
// one up event per host.
// --smtp-server: every host mails its down and its up event to the --to addresses (one
// recipient group, all hosts in it) through that server, logging in when --user is given.
// No tone and no popup: mail is the only alert.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "config/registry_storage.h"
#include "config/setup_document.h"
#include "config/setup_info.h"
#include "engine/host_item.h"
#include "engine/host_list.h"

int main(int argc, char** argv) {
    long hosts = 1000;
    std::string base = "127.0.0.1";
    long interval = 1000;
    long timeout = 2000;
    std::string log;
    long lostCount = 0;
    CSetupInfo setup;
    std::vector<std::string> recipients;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--hosts")
            hosts = std::strtol(value, nullptr, 10);
        else if (option == "--base")
            base = value;
        else if (option == "--interval")
            interval = std::strtol(value, nullptr, 10);
        else if (option == "--timeout")
            timeout = std::strtol(value, nullptr, 10);
        else if (option == "--log")
            log = value;
        else if (option == "--lost-count")
            lostCount = std::strtol(value, nullptr, 10);
        else if (option == "--smtp-server")
            setup.smtpserver = value;
        else if (option == "--smtp-port")
            setup.smtpport = static_cast<uint16_t>(std::strtol(value, nullptr, 10));
        else if (option == "--from")
            setup.emailfrom = value;
        else if (option == "--to")
            recipients.push_back(value);
        else if (option == "--user")
            setup.user = value;
        else if (option == "--pass")
            setup.pass = value;
        else {
            std::fprintf(stderr, "make_setup: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    in_addr v4{};
    in6_addr v6{};
    const bool ipv6 = inet_pton(AF_INET6, base.c_str(), &v6) == 1;
    if ((!ipv6 && inet_pton(AF_INET, base.c_str(), &v4) != 1) || hosts < 1 || hosts > kMaxHosts ||
        interval < 1 || timeout < 1 || lostCount < 0 ||
        recipients.size() > static_cast<size_t>(kMaxRecipients)) {
        std::fprintf(stderr,
                     "make_setup: bad --base, --hosts (1 to %d), --interval, --timeout, "
                     "--lost-count or --to\n",
                     kMaxHosts);
        return 2;
    }

    if (CreateHostList(kMaxHosts) != 0)
        return 1;
    if (!setup.smtpserver.empty()) {
        setup.auth = setup.user.empty() ? 0 : 1;
        for (size_t i = 0; i < recipients.size(); ++i) {
            setup.newemailto[i] = recipients[i];
            setup.emailgrouplist[i] = 0;  // the group every host mails to
        }
        setup.newemailcount = static_cast<int32_t>(recipients.size());
        setup.sendmail = 1;
        setup.beep = 0;
        setup.popupbox = 0;
    }
    if (lostCount > 0) {
        setup.needlostcount = 1;
        setup.continuelost = static_cast<int32_t>(lostCount);
        setup.needlostrate = 0;
    }
    g_pSetupInfo = new CSetupInfo(setup);
    g_pSetupInfo->start_set = kStartSetAutoStart;
    g_pSetupInfo->logfilename = log;
    g_pSetupInfo->logall = log.empty() ? 0 : 1;
    for (long i = 0; i < hosts; ++i) {
        CHostItem* host = AddHost(0);
        if (host == nullptr)
            return 1;
        host->name = 'h';
        host->name += std::to_string(i + 1);
        if (ipv6) {
            host->addr6.sin6_family = AF_INET6;
            host->addr6.sin6_addr = v6;
        } else {
            host->addr4.sin_family = AF_INET;
            host->addr4.sin_addr.s_addr = htonl(ntohl(v4.s_addr) + static_cast<uint32_t>(i));
        }
        host->interval = static_cast<uint32_t>(interval);
        host->timeout = static_cast<uint32_t>(timeout);
        PublishHost(host);
    }
    const int length = SerializeSetup();
    if (length <= 0 || SaveRegistryBlob(g_setupBuffer.data(), length) != 1) {
        std::fprintf(stderr, "make_setup: the setup could not be stored\n");
        return 1;
    }
    std::printf("stored %ld hosts from %s\n", hosts, base.c_str());
    return 0;
}
