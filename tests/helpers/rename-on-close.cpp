// Plays a log-backup writer that finishes a piece the moment another process has read the
// folder: watches DIR and, when a descriptor of DIR itself opened for reading is closed (a
// listing of the folder is over), renames DIR/FROM to DIR/TO.
//
//   rename-on-close DIR FROM TO [SECONDS]
//
// Prints "ready" once the watch is set, then "renamed" or "rename failed <errno>" or "timeout"
// (no close within SECONDS, default 30). Exit code 0 after one of these, 2 on a usage or watch
// error.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: rename-on-close DIR FROM TO [SECONDS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string from = dir + "/" + argv[2];
    const std::string to = dir + "/" + argv[3];
    const int seconds = argc == 5 ? std::atoi(argv[4]) : 30;
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, dir.c_str(), IN_CLOSE_NOWRITE) < 0) {
        std::perror("rename-on-close: cannot watch");
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        const int ready = poll(&p, 1, seconds * 1000);
        if (ready == 0) {
            std::printf("timeout\n");
            return 0;
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::perror("rename-on-close: poll");
            return 2;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            std::perror("rename-on-close: read");
            return 2;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            // Events with a name are about entries inside (a subfolder closed); the folder
            // itself has none.
            if (event->len != 0 || !(event->mask & IN_CLOSE_NOWRITE)) continue;
            if (std::rename(from.c_str(), to.c_str()) == 0) {
                std::printf("renamed\n");
            } else {
                std::printf("rename failed %d\n", errno);
            }
            return 0;
        }
    }
}
