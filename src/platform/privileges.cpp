#include "platform/privileges.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/capability.h>

bool DropCapabilities() {
    cap_t none = cap_init();  // every set empty
    const int result = none != nullptr ? cap_set_proc(none) : -1;
    const int error = errno;
    if (none != nullptr)
        cap_free(none);
    if (result != 0) {
        std::fprintf(stderr, "velmora: cannot give up the process's capabilities: %s\n",
                     std::strerror(error));
        return false;
    }
    return true;
}
