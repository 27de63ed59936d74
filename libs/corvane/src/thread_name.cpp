#include "corvane/thread_name.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>

namespace corvane {

namespace {
thread_local std::string t_name;
// What the OS said, asked once per thread: console lines need it on every event.
thread_local std::string t_os_name;
thread_local bool t_os_name_known = false;

// The name every thread inherits from the process unless it is given its own.
const std::string& process_comm() {
    static const std::string comm = [] {
        std::ifstream in("/proc/self/comm");
        std::string s;
        std::getline(in, s);
        return s;
    }();
    return comm;
}
}  // namespace

void set_thread_name(std::string_view name) {
    t_name.assign(name);
    std::string os(name.substr(0, 15));
    pthread_setname_np(pthread_self(), os.c_str());
}

std::string_view current_thread_name() {
    if (!t_name.empty()) return t_name;
    if (!t_os_name_known) {
        char buf[32] = {};
        if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0 && buf[0] != '\0' &&
            process_comm() != buf)
            t_os_name = buf;
        else
            t_os_name =
                static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid() ? "main" : "unnamed";
        t_os_name_known = true;
    }
    return t_os_name;
}

}  // namespace corvane
