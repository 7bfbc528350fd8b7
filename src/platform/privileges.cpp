#include "platform/privileges.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <sys/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Up to a second for the other threads to clear theirs.
constexpr int kWaitStepNs = 1000000;
constexpr int kWaitSteps = 1000;

std::atomic<int> g_threadsCleared{0};

// Capabilities belong to each thread, and threads made before main (static objects start
// theirs) hold what the program file gave. Each clears its own sets in this handler, as the C
// library has every thread change its user ids; only system calls, so it is signal-safe.
void ClearThisThread(int) {
    const int saved = errno;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    syscall(SYS_capset, &header, none);
    g_threadsCleared.fetch_add(1);
    errno = saved;
}

std::vector<pid_t> OtherThreads() {
    std::vector<pid_t> threads;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            const pid_t id = static_cast<pid_t>(std::atoi(entry->d_name));
            if (id > 0 && id != gettid())
                threads.push_back(id);
        }
        closedir(tasks);
    }
    return threads;
}

// True when the kernel says thread `id` (0: this one) holds no capability in any set.
bool HoldsNone(pid_t id) {
    cap_t held = cap_get_pid(id);
    if (held == nullptr)
        return errno == ESRCH;  // a thread that has ended holds nothing
    cap_t none = cap_init();
    const bool clear = none != nullptr && cap_compare(held, none) == 0;
    cap_free(held);
    cap_free(none);
    return clear;
}

}  // namespace

bool DropCapabilities() {
    const int signal = SIGRTMIN;
    struct sigaction action {};
    struct sigaction old {};
    action.sa_handler = ClearThisThread;
    sigemptyset(&action.sa_mask);
    g_threadsCleared = 0;
    bool clear = sigaction(signal, &action, &old) == 0;
    if (clear) {
        ClearThisThread(0);
        int asked = 1;
        for (pid_t id : OtherThreads())
            asked += syscall(SYS_tgkill, getpid(), id, signal) == 0 ? 1 : 0;
        timespec step{0, kWaitStepNs};
        for (int i = 0; i < kWaitSteps && g_threadsCleared.load() < asked; ++i)
            nanosleep(&step, nullptr);
        clear = g_threadsCleared.load() == asked && HoldsNone(0);
    }
    for (pid_t id : OtherThreads())
        clear = clear && HoldsNone(id);
    if (!clear) {
        // The handler stays: a thread that has yet to take the signal must not meet its
        // default action. The program ends in any case.
        std::fprintf(stderr, "velmora: cannot give up the capabilities of every thread\n");
        return false;
    }
    sigaction(signal, &old, nullptr);
    return true;
}
