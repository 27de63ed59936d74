// The stand-in for pkexec: runs its arguments as a program, or, with
// $STANDIN_ELEVATION=refuse, refuses as pkexec does when the dialog is dismissed (126).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

int main(int argc, char** argv) {
    if (const char* rec = std::getenv("STANDIN_TOOL_RECORD"); rec != nullptr && *rec != '\0') {
        std::ofstream out(rec, std::ios::app);
        out << "{\"tool\":\"elevate\",\"program\":\"" << (argc > 1 ? argv[1] : "") << "\"}\n";
    }
    const char* mode = std::getenv("STANDIN_ELEVATION");
    if (mode != nullptr && std::strcmp(mode, "refuse") == 0) {
        std::fprintf(stderr, "Error executing command as another user: Request dismissed\n");
        return 126;
    }
    if (argc < 2) return 127;
    ::execv(argv[1], argv + 1);
    std::perror("execv");
    return 127;
}
