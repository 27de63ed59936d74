// libmozjs exports an abort() that crashes with SIGSEGV; linked into every program beside
// it, it would replace the C library's for the whole process. This one, linked as an
// object file ahead of all libraries, keeps the C behaviour (SIGABRT).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

extern "C" void abort() noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGABRT);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGABRT);
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
    _exit(127);
}
