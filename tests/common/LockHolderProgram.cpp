// Holds a data directory as the app does (an flock on the directory), for
// the tests of what waits for its holder or names it:
//
//   test_lock_holder DIR main-ends|main-lives [SOCKET]
//
// Once it holds the lock (and listens at SOCKET, never answering, where
// one is given) it says "holding PID" on its output. With main-ends its
// main thread then ends while another thread keeps the lock, as a process
// in its exit does; with main-lives the main thread goes on. Either way it
// ends when its input closes (the test closes it, or ends), or after ten
// minutes.
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void untilInputCloses()
{
    char c;
    pollfd p {0, POLLIN, 0};
    while (::poll(&p, 1, 600000) > 0 && ::read(0, &c, 1) > 0) {
    }
}

bool listenAt(const char* path)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof addr.sun_path)
        return false;
    std::strcpy(addr.sun_path, path);
    ::unlink(path);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    return s >= 0 && ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(s, 8) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool mainEnds = argc >= 3 && std::strcmp(argv[2], "main-ends") == 0;
    if (argc < 3 || (!mainEnds && std::strcmp(argv[2], "main-lives") != 0)) {
        std::fprintf(stderr, "usage: %s DIR main-ends|main-lives [SOCKET]\n", argv[0]);
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        std::perror("the directory cannot be locked");
        return 1;
    }
    if (argc > 3 && !listenAt(argv[3])) {
        std::perror("the socket cannot be made");
        return 1;
    }
    std::printf("holding %d\n", int(::getpid()));
    std::fflush(stdout);
    if (!mainEnds) {
        untilInputCloses();
        return 0;
    }
    // The process ends with its last thread.
    std::thread(untilInputCloses).detach();
    ::pthread_exit(nullptr);
}
