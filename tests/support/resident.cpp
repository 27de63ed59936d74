#include "support/resident.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tw_test {

long own_image_rss_kib() {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool counted = false;
    long total = 0;
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, dev, inode, path;
        if (line.find('-') < line.find(' ') &&
            (fields >> range >> perms >> offset >> dev >> inode)) {
            fields >> path;
            counted = path == self && perms.find('w') == std::string::npos &&
                      perms.find('p') != std::string::npos;
            continue;
        }
        if (counted && line.starts_with("Anonymous:") && std::stol(line.substr(10)) > 0)
            counted = false;  // relocated data, not the file's pages
        if (counted && line.starts_with("Rss:")) total += std::stol(line.substr(4));
    }
    return total;
}

}  // namespace tw_test
