// The physical cost of saving a file: reads FILE and writes the same bytes back through a
// temporary file beside it, flushed to the disk and renamed over it. The baseline of a
// command that changes one value in a registry file.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kvt_write_baseline FILE\n");
        return 2;
    }
    const std::string file = argv[1];
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0) {
        return 1;
    }
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(in, bytes.data() + got, bytes.size() - got);
        if (n <= 0) {
            return 1;
        }
        got += static_cast<size_t>(n);
    }
    ::close(in);
    const std::string temp = file + ".baseline-tmp";
    const int out =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        return 1;
    }
    size_t put = 0;
    while (put < bytes.size()) {
        const ssize_t n = ::write(out, bytes.data() + put, bytes.size() - put);
        if (n <= 0) {
            return 1;
        }
        put += static_cast<size_t>(n);
    }
    if (::fsync(out) != 0 || ::close(out) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
        return 1;
    }
    return 0;
}
