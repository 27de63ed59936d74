#include "corvane/thread_name.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

namespace corvane {

namespace {
// Fixed buffers, not strings: a line logged while the process or the thread ends (from a
// destructor) still reads them after every object with a destructor is gone.
constexpr std::size_t kNameCapacity = 64;
struct Name {
    char text[kNameCapacity];
    std::size_t size;
    std::string_view view() const { return {text, size}; }
    void assign(std::string_view s) {
        size = std::min(s.size(), kNameCapacity);
        std::memcpy(text, s.data(), size);
    }
};
thread_local constinit Name t_name{};
// What the OS said, asked once per thread: console lines need it on every event.
thread_local constinit Name t_os_name{};
thread_local bool t_os_name_known = false;

// The name every thread inherits from the process unless it is given its own (at most 15
// characters, the kernel's limit).
std::string_view process_comm() {
    static constinit Name comm{};
    static const bool read = [] {
        std::ifstream in("/proc/self/comm");
        std::string s;
        std::getline(in, s);
        comm.assign(s);
        return true;
    }();
    (void)read;
    return comm.view();
}
}  // namespace

void set_thread_name(std::string_view name) {
    t_name.assign(name);
    std::string os(name.substr(0, 15));
    pthread_setname_np(pthread_self(), os.c_str());
}

std::string_view current_thread_name() {
    if (t_name.size != 0) return t_name.view();
    if (!t_os_name_known) {
        char buf[32] = {};
        if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0 && buf[0] != '\0' &&
            process_comm() != buf)
            t_os_name.assign(buf);
        else
            t_os_name.assign(static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid() ? "main"
                                                                                     : "unnamed");
        t_os_name_known = true;
    }
    return t_os_name.view();
}

}  // namespace corvane
