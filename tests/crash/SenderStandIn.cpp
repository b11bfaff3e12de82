// Stands in for the report sender: appends its arguments, tab-separated, as one line to the file
// named by $QB_STANDIN_SENDER_OUT.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* out = std::getenv("QB_STANDIN_SENDER_OUT");
    if (out == nullptr) return 2;
    std::string line;
    for (int i = 0; i < argc; ++i) line += (i ? "\t" : "") + std::string(argv[i]);
    line += "\n";
    const int fd = open(out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return 1;
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return written ? 0 : 1;
}
