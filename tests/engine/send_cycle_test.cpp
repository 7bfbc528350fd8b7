/*
 * Tests the echo sender: the Internet checksum helpers, the bytes of each echo request, and the
 * send cycle that picks due hosts, times out unanswered ones and chooses how long the send thread
 * sleeps. A fixture builds a fresh host table and swaps in a hand-driven clock and a fake send
 * function that records every datagram. Each test drives `csendpingthread::DoWork` on the test
 * thread, then pumps the notification target so that the cycle's messages collect in `m_messages`.
 * `Answer` stands in for the receive path where a test needs hosts to reply.
 */
#include "engine/send_cycle.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "common/test_support.h"
#include "engine/engine_messages.h"
#include "engine/host_item.h"
#include "engine/host_list.h"
#include "engine/icmp_parse.h"
#include "engine/icmp_test_support.h"
#include "platform/message_target.h"
#include "platform/tick.h"

namespace {

// ---------------------------------------------------------------------------------------
// A clock the test moves by hand; with `step` set, every reading also advances it.

std::atomic<uint32_t> g_now{100000};
// Amount added to the clock after each reading; zero keeps the clock still until a test moves it.
std::atomic<uint32_t> g_step{0};

uint32_t TestTick() {
    // Returns the current value and then advances it by the step, so with a step of 1 three
    // readings give 100000, 100001, 100002.
    return g_now.fetch_add(g_step.load());
}

// ---------------------------------------------------------------------------------------
// Every datagram the cycle hands to the socket layer.

struct Sent {
    // Fields are filled only when the destination length matches the family, so a short address
    // leaves them zeroed.
    int socket;
    sa_family_t family;
    uint32_t addr4;  // network order
    in6_addr addr6;
    std::vector<uint8_t> bytes;
    // True when the data pointer is `g_sendBuffer` itself, which tells requests built in the
    // shared buffer from those built elsewhere.
    bool fromSendBuffer;
    // The clock as read at send time, without advancing it.
    uint32_t tick;
};

std::vector<Sent> g_sent;
// Cleared in `SetUp`, so a failure mode set by one test does not leak into the next.
int g_failErrno = 0;  // non-zero: every send fails with it

// Mimics `sendto`: on a forced failure it sets `errno` and returns -1, otherwise it copies the
// datagram into `g_sent` and reports the full length as sent.
ssize_t FakeSend(int socket, const void* data, size_t length, const sockaddr* to,
                 socklen_t toLength) {
    if (g_failErrno != 0) {
        errno = g_failErrno;
        return -1;
    }
    Sent sent{};
    sent.socket = socket;
    sent.family = to->sa_family;
    if (to->sa_family == AF_INET && toLength >= sizeof(sockaddr_in))
        sent.addr4 = reinterpret_cast<const sockaddr_in*>(to)->sin_addr.s_addr;
    if (to->sa_family == AF_INET6 && toLength >= sizeof(sockaddr_in6))
        sent.addr6 = reinterpret_cast<const sockaddr_in6*>(to)->sin6_addr;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    sent.bytes.assign(bytes, bytes + length);
    sent.fromSendBuffer = bytes == g_sendBuffer;
    sent.tick = g_now.load();
    g_sent.push_back(std::move(sent));
    return static_cast<ssize_t>(length);
}

// Reads a 16-bit field with its first byte as the low half, the order the tests expect for
// identifier and sequence.
uint16_t Le16(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// What the receive path does with a matching echo reply.
void Answer(CHostItem* host) {
    // Raising the sequence makes the next request a new one, as the receive path does when a reply
    // matches.
    host->seq.fetch_add(1);
    host->answer_tick.store(g_now.load());
    host->result.store(PING_RESULT_REPLY);
    host->recv_count.fetch_add(1);
    // An up host lengthens its run of replies; a host coming up starts a new run at 0.
    if (host->up.load() == 1) {
        host->run_count.fetch_add(1);
    } else {
        host->up.store(1);
        host->run_count.store(0);
    }
}

// One notification as the target received it.
struct Message {
    uint32_t msg;
    WPARAM wParam;
    LPARAM lParam;
};

class SendCycleTest : public ::testing::Test {
protected:
    // Starts every test from an empty table of 64 slots with the clock at 100000 and no sends
    // recorded; the table is destroyed first in case one remains.
    void SetUp() override {
        DestroyHostList();
        ASSERT_EQ(CreateHostList(64), 0);
        m_table = g_pHostList;
        m_table->notify_wnd = &m_window;
        m_table->stopped.store(0);
        g_now.store(100000);
        g_step.store(0);
        g_sent.clear();
        g_failErrno = 0;
        SetTickSource(TestTick);
        SetEchoSendFunction(FakeSend);
    }

    // Undoes the hooks before the table goes, so nothing later sees the fake clock or the fake
    // send.
    void TearDown() override {
        SetEchoSendFunction(nullptr);
        SetTickSource(nullptr);
        m_table->notify_wnd = nullptr;
        DestroyHostList();
    }

    // Fills a slot before `PublishHost`; the skipped-hosts test shows an unpublished slot is never
    // sent to.
    CHostItem* Add(const char* address, uint32_t interval = 1000, uint32_t timeout = 2000,
                   uint32_t packetsize = 32) {
        CHostItem* host = AddHost(0);
        EXPECT_NE(host, nullptr);
        host->StoreAddr4(inet_addr(address));
        host->interval.store(interval);
        host->timeout.store(timeout);
        host->packetsize.store(packetsize);
        PublishHost(host);
        return host;
    }

    // With `resolve` false the host keeps no destination, which the tests use to force
    // `EDESTADDRREQ`.
    CHostItem* AddV6(const char* address, bool resolve) {
        CHostItem* host = AddHost(0);
        EXPECT_NE(host, nullptr);
        EXPECT_EQ(inet_pton(AF_INET6, address, &host->addr6.sin6_addr), 1);
        if (resolve)
            host->ResolveIPv6(nullptr);
        PublishHost(host);
        return host;
    }

    // Runs the send thread's DoWork on this thread and returns the period it chose.
    uint32_t Work() {
        m_thread.DoWork();
        m_window.Pump(0);
        // The period is read after `DoWork`, so it is the sleep chosen by this cycle.
        return m_thread.period.load();
    }

    // Messages accumulate across calls, so the returned counts are cumulative within a test unless
    // `m_messages` is cleared.
    std::vector<Message> Taken(uint32_t msg) {
        m_window.Pump(0);
        std::vector<Message> found;
        for (const Message& m : m_messages) {
            if (m.msg == msg)
                found.push_back(m);
        }
        return found;
    }

    std::vector<Message> m_messages;
    // Value the target returns for `WM_CYCLE_BEGIN`; the tests set it to -1 to refuse a cycle.
    LRESULT m_beginAnswer = 0;
    // Value the target returns for `WM_CYCLE_END`; a non-zero answer makes `SendCycle` return -2.
    LRESULT m_endAnswer = 0;
    // Created on the test thread, so the cycle's sent messages are handled inline.
    QueueMessageTarget m_window{[this](uint32_t msg, WPARAM w, LPARAM l) -> LRESULT {
        m_messages.push_back({msg, w, l});
        if (msg == WM_CYCLE_BEGIN)
            return m_beginAnswer;
        if (msg == WM_CYCLE_END)
            return m_endAnswer;
        return 0;
    }};
    CHostList* m_table = nullptr;
    csendpingthread m_thread;  // never resumed: its DoWork runs here
};

// ---------------------------------------------------------------------------------------
// Checksums

TEST(InternetChecksumTest, MatchesRfc1071Example) {
    // RFC 1071's example: the words 0001 f203 f4f5 f6f7 sum to ddf2 after folding, so the
    // checksum field holds 220d in network order.
    const uint8_t bytes[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    uint16_t sum = InternetChecksum(bytes, sizeof bytes);
    uint8_t stored[2];
    // Copying the result out byte by byte checks the order it would be stored in the packet,
    // whatever the host's byte order.
    std::memcpy(stored, &sum, 2);
    EXPECT_EQ(stored[0], 0x22);
    EXPECT_EQ(stored[1], 0x0d);
    EXPECT_EQ(InternetChecksumV6(bytes, sizeof bytes), sum);

    // Nothing to add gives a sum of 0, whose complement is 0xFFFF.
    EXPECT_EQ(InternetChecksum(bytes, 0), 0xFFFF);
    const uint8_t ones[] = {0xFF, 0xFF};
    // One word 0xFFFF complements to zero.
    EXPECT_EQ(InternetChecksum(ones, 2), 0x0000);
}

TEST(InternetChecksumTest, OddLengthCountsAsPaddedWithZero) {
    std::mt19937 random(7);
    // Only odd lengths: each is compared with the same bytes plus an explicit zero byte.
    for (size_t length = 1; length < 200; length += 2) {
        std::vector<uint8_t> bytes(length + 1);
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(random());
        bytes[length] = 0;
        EXPECT_EQ(InternetChecksum(bytes.data(), length),
                  InternetChecksum(bytes.data(), length + 1))
            << length;
    }
}

TEST(InternetChecksumTest, StoredChecksumMakesTheMessageSumToZero) {
    std::mt19937 random(11);
    // Odd and even lengths, including one past 65535, so carries fold correctly on long inputs.
    for (size_t length : {8u, 9u, 40u, 41u, 1001u, 66000u}) {
        std::vector<uint8_t> bytes(length);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        // The checksum field, bytes 2 and 3, must be zero while the sum is taken, as in a real
        // ICMP header.
        bytes[2] = bytes[3] = 0;
        uint16_t sum = InternetChecksum(bytes.data(), length);
        std::memcpy(&bytes[2], &sum, 2);
        EXPECT_EQ(InternetChecksum(bytes.data(), length), 0) << length;
    }
}

TEST(InternetChecksumTest, TwoAccumulatorFormGivesTheSameValue) {
    std::mt19937 random(3);
    for (size_t length = 0; length < 300; ++length) {
        std::vector<uint8_t> bytes(length);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        ASSERT_EQ(InternetChecksumV6(bytes.data(), length), InternetChecksum(bytes.data(), length))
            << length;
    }
    // The largest request, all ones: the accumulators must not overflow.
    std::vector<uint8_t> full(kSendBufferSize, 0xFF);
    for (size_t length : {kSendBufferSize - 1, kSendBufferSize}) {
        EXPECT_EQ(InternetChecksumV6(full.data(), length), InternetChecksum(full.data(), length));
    }
    EXPECT_EQ(InternetChecksum(full.data(), kSendBufferSize), 0);
}

// ---------------------------------------------------------------------------------------
// The request on the wire

TEST_F(SendCycleTest, RequestLayoutIdentifierAndSequenceLeastSignificantByteFirst) {
    Add("127.0.0.1");
    for (int i = 1; i < 5; ++i)
        Add("127.0.0.2");
    // Four more hosts make this one index 5, so its identifier shows the index offset.
    CHostItem* host = Add("127.0.0.9");  // index 5
    host->seq.store(0x1234);
    // 8 header bytes plus the default 32-byte payload give 40.
    ASSERT_EQ(SendEcho(host, 0, 5), 40);
    ASSERT_EQ(g_sent.size(), 1u);
    const Sent& sent = g_sent[0];
    EXPECT_EQ(sent.family, AF_INET);
    EXPECT_EQ(sent.addr4, inet_addr("127.0.0.9"));
    ASSERT_EQ(sent.bytes.size(), 40u);
    // A 32-byte payload is expected to be built outside the shared send buffer.
    EXPECT_FALSE(sent.fromSendBuffer);
    EXPECT_EQ(sent.bytes[0], 8);
    EXPECT_EQ(sent.bytes[1], 0);
    // The identifier is the host index plus 1025: 5 + 1025 = 1030 = 0x0406, sent as 06 04.
    EXPECT_EQ(sent.bytes[4], 0x06);  // 5 + 1025 = 0x0406
    EXPECT_EQ(sent.bytes[5], 0x04);
    // Sequence 0x1234 is sent as 34 12.
    EXPECT_EQ(sent.bytes[6], 0x34);
    EXPECT_EQ(sent.bytes[7], 0x12);
    EXPECT_EQ(InternetChecksum(sent.bytes.data(), sent.bytes.size()), 0);
    // The payload repeats the 23 letters a to w, so 32 bytes are a full run followed by a to i.
    EXPECT_EQ(std::string(sent.bytes.begin() + 8, sent.bytes.end()),
              "abcdefghijklmnopqrstuvwabcdefghi");
    // The sequence is the receive path's to raise, not the sender's.
    EXPECT_EQ(host->seq.load(), 0x1234);
    EXPECT_EQ(host->sent_count.load(), 1u);
    EXPECT_EQ(host->pending_tick.load(), g_now.load());
    EXPECT_EQ(host->sent_tick.load(), g_now.load());
    EXPECT_EQ(host->answer_tick.load(), 0u);
}

TEST_F(SendCycleTest, LargePayloadsAreBuiltInTheSendBuffer) {
    CHostItem* host = Add("127.0.0.1");
    // 65992 is the largest payload the tests expect to succeed; 65993 fails in the next test.
    for (uint32_t payload : {0u, 1u, 32u, 33u, 1000u, 65000u, 65992u}) {
        g_sent.clear();
        host->packetsize.store(payload);
        ASSERT_EQ(SendEcho(host, 0, 0), static_cast<int>(payload + 8)) << payload;
        ASSERT_EQ(g_sent.size(), 1u);
        const std::vector<uint8_t>& bytes = g_sent[0].bytes;
        // Only payloads above 32 bytes go into `g_sendBuffer`.
        EXPECT_EQ(g_sent[0].fromSendBuffer, payload > 32) << payload;
        EXPECT_EQ(bytes[0], 8);
        EXPECT_EQ(Le16(bytes, 4), 1025);
        EXPECT_EQ(InternetChecksum(bytes.data(), bytes.size()), 0) << payload;
        for (uint32_t i = 0; i < payload; ++i) {
            ASSERT_EQ(bytes[8 + i], 'a' + i % 23) << payload << " at " << i;
        }
    }
}

TEST_F(SendCycleTest, PayloadBeyondTheSendBufferIsASendFailure) {
    CHostItem* host = Add("127.0.0.1", 1000, 2000, 65993);
    host->up.store(1);
    // A send failure schedules the next attempt one interval (1000 ms) later, not at the longest
    // period.
    EXPECT_EQ(Work(), 1000u);  // the next attempt is due one interval later
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(host->result.load(), PING_RESULT_SENDFAIL);
    EXPECT_EQ(host->send_error.load(), static_cast<uint32_t>(EMSGSIZE));
    EXPECT_EQ(host->sent_count.load(), 0u);
    EXPECT_EQ(host->pending_tick.load(), 0u);
    // A failed send takes an up host down.
    EXPECT_EQ(host->up.load(), 0);
    std::vector<Message> fails = Taken(WM_PING_SENDFAIL);
    ASSERT_EQ(fails.size(), 1u);
    // `wParam` carries the host's index, 0 here.
    EXPECT_EQ(fails[0].wParam, 0u);
    EXPECT_EQ(fails[0].lParam, 0);
}

TEST_F(SendCycleTest, Ipv6HostGoesToItsResolvedDestination) {
    CHostItem* host = AddV6("::1", true);
    ASSERT_TRUE(host->target6.has_value());
    host->packetsize.store(33);
    ASSERT_EQ(SendEcho(host, 0, 0), 41);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].family, AF_INET6);
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&g_sent[0].addr6));
    // 128 is the ICMPv6 echo request type, against 8 for IPv4.
    EXPECT_EQ(g_sent[0].bytes[0], 128);
    EXPECT_EQ(Le16(g_sent[0].bytes, 4), 1025);
    // With no reply yet, the sequence still holds the table's starting value `first_seq`.
    EXPECT_EQ(Le16(g_sent[0].bytes, 6), m_table->first_seq);
}

TEST_F(SendCycleTest, Ipv6HostWithoutDestinationIsASendFailure) {
    CHostItem* host = AddV6("2001:db8::5", false);
    ASSERT_FALSE(host->target6.has_value());
    Work();
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(host->result.load(), PING_RESULT_SENDFAIL);
    EXPECT_EQ(host->send_error.load(), static_cast<uint32_t>(EDESTADDRREQ));
    EXPECT_EQ(host->sent_count.load(), 0u);
    EXPECT_EQ(Taken(WM_PING_SENDFAIL).size(), 1u);
}

TEST_F(SendCycleTest, HostWhoseNameNeverResolvedIsASendFailure) {
    // 0.0.0.0 would reach this machine itself and be answered.
    CHostItem* host = Add("0.0.0.0");
    Work();
    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(host->result.load(), PING_RESULT_SENDFAIL);
    EXPECT_EQ(host->send_error.load(), static_cast<uint32_t>(EDESTADDRREQ));
    EXPECT_EQ(Taken(WM_PING_SENDFAIL).size(), 1u);
    // Once the name thread has stored an address, the host is sent to.
    host->StoreAddr4(inet_addr("127.0.0.5"));
    // One interval on, the host is due again and now has a destination.
    g_now += 1000;
    Work();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].addr4, inet_addr("127.0.0.5"));
}

TEST_F(SendCycleTest, FailedSendIsReportedOnceAndRetriedAfterTheInterval) {
    CHostItem* host = Add("127.0.0.1", 500, 2000);
    host->up.store(1);
    // An up host with a run of 7 shows how the failure resets the run.
    host->run_count.store(7);
    g_failErrno = ENETUNREACH;
    EXPECT_EQ(Work(), 500u);
    // `sent_count` is raised for the attempt and lowered again, so only sends that got out are
    // counted.
    EXPECT_EQ(host->sent_count.load(), 0u);  // raised for the attempt, lowered again
    EXPECT_EQ(host->send_error.load(), static_cast<uint32_t>(ENETUNREACH));
    EXPECT_EQ(host->result.load(), PING_RESULT_SENDFAIL);
    EXPECT_EQ(host->up.load(), 0);
    EXPECT_EQ(host->run_count.load(), 0u);
    // The sequence moves on, so the retry is a new request rather than a repeat.
    EXPECT_EQ(host->seq.load(), static_cast<uint16_t>(m_table->first_seq + 1));  // a new request
    EXPECT_EQ(Taken(WM_PING_SENDFAIL).size(), 1u);

    // No time-out follows a failed attempt, and nothing is due before the interval.
    g_now += 499;
    Work();
    EXPECT_EQ(Taken(WM_PING_SENDFAIL).size(), 1u);
    EXPECT_TRUE(Taken(WM_PING_TIMEOUT).empty());

    g_now += 1;
    Work();
    EXPECT_EQ(Taken(WM_PING_SENDFAIL).size(), 2u);
    // The first failure set the run to 0 as the host went down; a second failure while down raises
    // it to 1.
    EXPECT_EQ(host->run_count.load(), 1u);  // a second failure while down
}

// ---------------------------------------------------------------------------------------
// Pacing

TEST_F(SendCycleTest, EachHostIsSentToWhenItsOwnIntervalHasPassed) {
    CHostItem* slow = Add("127.0.0.1", 1000);
    CHostItem* fast = Add("127.0.0.2", 300);
    const uint32_t start = g_now.load();
    std::vector<uint32_t> slowTimes;
    std::vector<uint32_t> fastTimes;
    std::vector<uint32_t> periods;
    // Runs cycles for 3000 ms of simulated time, each one advancing the clock by the period the
    // cycle chose.
    while (g_now.load() - start <= 3000) {
        size_t before = g_sent.size();
        uint32_t period = Work();
        periods.push_back(period);
        for (size_t i = before; i < g_sent.size(); ++i) {
            uint32_t address = g_sent[i].addr4;
            (address == inet_addr("127.0.0.1") ? slowTimes : fastTimes)
                .push_back(g_sent[i].tick - start);
        }
        // Both hosts answer at once.
        for (CHostItem* host : {slow, fast}) {
            // Answering at once clears each pending request, so no host waits on a time-out.
            if (host->answer_tick.load() == 0 && host->pending_tick.load() != 0)
                Answer(host);
        }
        g_now += period;
    }
    // The first sleep equals the shortest interval among the hosts, 300 ms.
    EXPECT_EQ(periods[0], 300u);
    // Sends land exactly on multiples of each host's own interval, from 0 through 3000 inclusive.
    EXPECT_EQ(slowTimes, (std::vector<uint32_t>{0, 1000, 2000, 3000}));
    EXPECT_EQ(fastTimes,
              (std::vector<uint32_t>{0, 300, 600, 900, 1200, 1500, 1800, 2100, 2400, 2700, 3000}));
    for (uint32_t period : periods) {
        EXPECT_GE(period, kMinSendPeriod);
        EXPECT_LE(period, kMaxSendPeriod);
    }
    EXPECT_TRUE(Taken(WM_PING_TIMEOUT).empty());
    EXPECT_EQ(slow->sent_count.load(), 4u);
    EXPECT_EQ(fast->sent_count.load(), 11u);
}

TEST_F(SendCycleTest, PeriodStaysWithinFiftyAndTwoThousandMilliseconds) {
    CHostItem* quick = Add("127.0.0.1", 10);
    // A 10 ms interval is raised to `kMinSendPeriod`.
    EXPECT_EQ(Work(), kMinSendPeriod);
    Answer(quick);
    quick->interval.store(60000);
    g_now += 50;
    // A 60000 ms interval is capped at `kMaxSendPeriod`.
    EXPECT_EQ(Work(), kMaxSendPeriod);

    DestroyHostList();
    ASSERT_EQ(CreateHostList(4), 0);
    m_table = g_pHostList;
    m_table->notify_wnd = &m_window;
    m_table->stopped.store(0);
    EXPECT_EQ(Work(), kMaxSendPeriod);  // an empty table

    DestroyHostList();
    // With no table at all, `Work` still returns the longest period.
    EXPECT_EQ(Work(), kMaxSendPeriod);  // no table at all
    // A table is created again so that `TearDown` has one to clear.
    ASSERT_EQ(CreateHostList(4), 0);
    m_table = g_pHostList;
}

TEST_F(SendCycleTest, RefusedOrStoppedCycleLeavesHostsUntouched) {
    CHostItem* host = Add("127.0.0.1", 100);
    m_beginAnswer = -1;
    // A begin answer of -1 makes `SendCycle` return -1 without touching any host.
    EXPECT_EQ(SendCycle(m_table, 0), -1);
    EXPECT_EQ(Work(), kMaxSendPeriod);
    EXPECT_TRUE(Taken(WM_CYCLE_END).empty());
    // One begin comes from the direct `SendCycle` call and one from `Work`; neither refused cycle
    // sends an end.
    EXPECT_EQ(Taken(WM_CYCLE_BEGIN).size(), 2u);

    m_beginAnswer = 0;
    m_table->stopped.store(1);
    // A stopped table returns 0, and still sends no end.
    EXPECT_EQ(SendCycle(m_table, 0), 0);
    EXPECT_EQ(Work(), kMaxSendPeriod);
    EXPECT_TRUE(Taken(WM_CYCLE_END).empty());

    EXPECT_TRUE(g_sent.empty());
    EXPECT_EQ(host->sent_tick.load(), 0u);
    EXPECT_EQ(host->pending_tick.load(), 0u);
    EXPECT_EQ(host->sent_count.load(), 0u);
    EXPECT_EQ(host->result.load(), 0);
}

TEST_F(SendCycleTest, CycleMessagesCarryTicksAndTheEndAnswer) {
    Add("127.0.0.1");
    Add("127.0.0.2");
    // The begin message is expected to carry `start`, and the second host's send `start + 2`.
    g_step.store(1);  // every reading of the clock moves it on by 1 ms
    const uint32_t start = g_now.load();
    EXPECT_EQ(SendCycle(m_table, 0), 0);
    std::vector<Message> begins = Taken(WM_CYCLE_BEGIN);
    std::vector<Message> ends = Taken(WM_CYCLE_END);
    ASSERT_EQ(begins.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(begins[0].wParam, start);
    EXPECT_EQ(ends[0].wParam, start + 2);  // the tick of the last send
    EXPECT_EQ(ends[0].lParam, 0);

    // Nothing due: the end carries the cycle's start tick.
    m_messages.clear();
    const uint32_t second = g_now.load();
    m_endAnswer = 1;
    // Both hosts were sent to a few milliseconds ago with 1000 ms intervals, so nothing is due; a
    // non-zero end answer makes the cycle return -2.
    EXPECT_EQ(SendCycle(m_table, 0), -2);
    ends = Taken(WM_CYCLE_END);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].wParam, second);
}

TEST_F(SendCycleTest, SkippedAndSuspendedHostsAreNeverSentTo) {
    CHostItem* unfilled = AddHost(0);  // not yet published
    unfilled->StoreAddr4(inet_addr("127.0.0.1"));
    CHostItem* excluded = Add("127.0.0.2");
    // Setting bit 0x2 in `list_flags` keeps the host out of sending.
    excluded->list_flags.fetch_or(0x2);
    CHostItem* suspended = Add("127.0.0.3", 100, 200);
    suspended->advance.store(kAdvanceSuspended | kAdvanceTtlEvent);
    CHostItem* suspendedWaiting = Add("127.0.0.4", 100, 200);
    suspendedWaiting->advance.store(kAdvanceSuspended);
    // A request sent before the host was suspended may still time out, once.
    suspendedWaiting->pending_tick.store(g_now.load() - 150);
    suspendedWaiting->sent_tick.store(g_now.load() - 150);
    const uint16_t seq = suspendedWaiting->seq.load();  // in its request, as the send wrote it
    // The sequence is written into the stored request in the order a send would write it, low byte
    // first.
    suspendedWaiting->echo[6] = static_cast<uint8_t>(seq);
    suspendedWaiting->echo[7] = static_cast<uint8_t>(seq >> 8);

    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Work(), kMaxSendPeriod);
        g_now += 2000;
    }
    EXPECT_TRUE(g_sent.empty());
    std::vector<Message> timeouts = Taken(WM_PING_TIMEOUT);
    ASSERT_EQ(timeouts.size(), 1u);
    // The one time-out belongs to `suspendedWaiting`, index 3 after the unpublished, excluded and
    // suspended hosts.
    EXPECT_EQ(timeouts[0].wParam, 3u);
    EXPECT_EQ(suspended->result.load(), 0);
    EXPECT_EQ(suspended->sent_tick.load(), 0u);
    EXPECT_EQ(unfilled->sent_tick.load(), 0u);
    EXPECT_EQ(excluded->sent_tick.load(), 0u);
    // Each of the five cycles ran to its end message even though nothing was sent.
    EXPECT_EQ(Taken(WM_CYCLE_END).size(), 5u);
}

// ---------------------------------------------------------------------------------------
// Time-outs

TEST_F(SendCycleTest, UnansweredRequestTimesOutAtItsDeadlineAndIsSentAgainWithTheNextSequence) {
    CHostItem* host = Add("127.0.0.7", 1000, 2000);
    const uint32_t start = g_now.load();
    EXPECT_EQ(Work(), 1000u);
    ASSERT_EQ(g_sent.size(), 1u);
    const uint16_t firstSeq = Le16(g_sent[0].bytes, 6);

    g_now.store(start + 1000);
    // While a request is pending the host adds no deadline of its own, so the sleep is the longest
    // period.
    EXPECT_EQ(Work(), kMaxSendPeriod);  // a pending host does not shorten the sleep
    g_now.store(start + 1999);
    // 1999 ms after the send, one millisecond short of the 2000 ms time-out.
    Work();
    EXPECT_TRUE(Taken(WM_PING_TIMEOUT).empty());
    EXPECT_EQ(g_sent.size(), 1u);

    // The time-out fires exactly at send tick plus timeout, 2000 ms.
    g_now.store(start + 2000);
    Work();
    std::vector<Message> timeouts = Taken(WM_PING_TIMEOUT);
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts[0].wParam, 0u);
    EXPECT_EQ(timeouts[0].lParam, 0);
    EXPECT_EQ(g_sent.size(), 1u);  // nothing sent in the cycle that found the time-out
    EXPECT_EQ(host->result.load(), PING_RESULT_TIMEOUT);
    EXPECT_EQ(host->pending_tick.load(), 0u);

    // The host's interval has already passed, so the cycle after the time-out sends again.
    g_now.store(start + 2050);
    Work();
    ASSERT_EQ(g_sent.size(), 2u);
    // The time-out moved the sequence on by one, so the resent request is a new one.
    EXPECT_EQ(Le16(g_sent[1].bytes, 6), firstSeq + 1);
    EXPECT_EQ(host->sent_count.load(), 2u);
    EXPECT_EQ(host->recv_count.load(), 0u);
}

TEST_F(SendCycleTest, AReplyParsedAsItsRequestTimesOutCountsOnceEitherWay) {
    CHostItem* host = Add("127.0.0.1", 5000, 2000);
    constexpr int kRounds = 10000;
    std::atomic<int> round{0};
    std::thread parser([&] {
        // Waits for the main thread to post round r, feeds one reply, then posts -r to hand
        // control back; the store to -r runs as each pass ends.
        for (int r = 1; r <= kRounds; round.store(-r), ++r) {
            while (round.load() != r) {
            }
            // It reached the socket a millisecond before the deadline.
            const auto reply = icmptest::Ipv4Datagram(
                icmptest::EchoMessage(0, EchoIdFromIndex(0), host->seq.load()));
            // The reply is stamped one millisecond before the deadline, so it races with the
            // time-out running in the main thread's `Work`.
            IcmpParseBatch().V4(reply.data(), static_cast<uint32_t>(reply.size()), g_now - 1);
        }
    });
    // 2000 ms to the deadline plus 3000 ms after makes 5000 ms per round, the host's interval, so
    // each round starts with a send.
    for (int r = 1; r <= kRounds; g_now += 3000, ++r) {
        Work();  // sends
        g_now += 2000;
        round.store(r);
        Work();  // times the request out, unless the reply claimed it first
        while (round.load() != -r) {
        }
    }
    parser.join();
    // Every request must end either as a counted reply or as a time-out, never both and never
    // neither.
    EXPECT_EQ(host->recv_count.load() + Taken(WM_PING_TIMEOUT).size(), size_t{kRounds});
}

TEST_F(SendCycleTest, ConsecutiveTimeOutsOfAnUpHost) {
    CHostItem* host = Add("127.0.0.7", 1000, 2000);
    host->up.store(1);
    // An up host with a run of 12: the first time-out takes it down with the run at 0, the second
    // raises the run to 1.
    host->run_count.store(12);
    for (int round = 0; round < 2; ++round) {
        Work();  // sends
        g_now += 2000;
        Work();  // times out
        g_now += 50;
    }
    EXPECT_EQ(Taken(WM_PING_TIMEOUT).size(), 2u);
    EXPECT_EQ(host->up.load(), 0);
    EXPECT_EQ(host->run_count.load(), 1u);
}

TEST_F(SendCycleTest, TickWrapNeitherTimesOutEarlyNorStallsAHost) {
    CHostItem* quiet = Add("127.0.0.7", 1000, 2000);
    CHostItem* answering = Add("127.0.0.8", 1000, 2000);
    // 0xFFFFFB00 is 1280 ms before the 32-bit tick wraps to zero.
    g_now.store(0xFFFFFB00u);  // 1,280 ms before the wrap
    Work();
    Answer(answering);
    // The quiet host's deadline is 0xFFFFFB00 + 2000, which wraps to 0x000002D0.
    g_now += 300;  // 0xFFFFFC2C: the deadline 0xFFFFFB00 + 2000 lies past the wrap
    Work();
    EXPECT_TRUE(Taken(WM_PING_TIMEOUT).empty());

    // Unsigned subtraction gives 0x2CF - 0xFFFFFB00 = 1999 ms elapsed, one short of the 2000 ms
    // time-out.
    g_now.store(0x000002CFu);  // one millisecond before the deadline, after the wrap
    Work();
    EXPECT_TRUE(Taken(WM_PING_TIMEOUT).empty());
    // The answering host was due at 0xFFFFFEE8 and is sent to now, not 49 days later.
    EXPECT_EQ(answering->sent_count.load(), 2u);

    // Now 2000 ms have elapsed across the wrap, so the quiet host times out.
    g_now.store(0x000002D0u);
    Work();
    EXPECT_EQ(Taken(WM_PING_TIMEOUT).size(), 1u);
    EXPECT_EQ(quiet->result.load(), PING_RESULT_TIMEOUT);
}

}  // namespace
