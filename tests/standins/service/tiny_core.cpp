// A minimal core: takes the core's command line, serves nothing but a listening controller
// socket, writes one line per event on standard output and ends on SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    std::string dir, file, pipe;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string a = argv[i];
        if (a == "-d")
            dir = argv[++i];
        else if (a == "-f")
            file = argv[++i];
        else if (a == "-ext-ctl-unix")
            pipe = argv[++i];
    }
    // The service names itself, so a core that starts after its service died still notices.
    const char* service = std::getenv("STANDIN_SERVICE_PID");
    pid_t parent = service != nullptr ? static_cast<pid_t>(std::atoi(service)) : getppid();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);

    int fd = -1;
    if (!pipe.empty()) {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, pipe.c_str(), sizeof(addr.sun_path) - 1);
        unlink(pipe.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0) {
            std::printf("cannot listen on %s\n", pipe.c_str());
            std::fflush(stdout);
            return 3;
        }
    }
    std::printf("core up: -d %s -f %s -ext-ctl-unix %s\n", dir.c_str(), file.c_str(), pipe.c_str());
    std::fflush(stdout);
    // Ends on a signal, or with the service that started it (a killed service's core must
    // not linger; a death signal would follow the spawning thread, not the service).
    timespec tick{0, 20 * 1000 * 1000};
    while (sigtimedwait(&set, nullptr, &tick) < 0 && getppid() == parent) {
    }
    if (fd >= 0) {
        close(fd);
        unlink(pipe.c_str());
    }
    std::printf("core down\n");
    std::fflush(stdout);
    return 0;
}
