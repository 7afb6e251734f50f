// Workers as forked processes with a pipe each.
#include "workers.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace tqlogctl {

bool StartWorker(const std::function<int(int output)>& body, Worker* worker) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    // Read before the fork, so the child can tell later whether this process is still its parent.
    pid_t parent = getpid();
    // Output still buffered at the fork would exist in both processes and be written twice.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    if (child == 0) {
        // Only the pipe goes along: a copy of the forwarder's connection in
        // a worker would keep it open after the forwarder has closed it.
        int keep = ends[1];
        long highest = sysconf(_SC_OPEN_MAX);
        if (highest < 0 || highest > 65536) highest = 65536;
        // Starts at 3 to leave standard input, output and error open.
        for (int fd = 3; fd < highest; ++fd) {
            if (fd != keep) close(fd);
        }
        // A worker must not outlive the forwarder that reads its pipe.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl took effect sends no signal any more; the changed parent
        // id reveals that case.
        if (getppid() != parent) _exit(0);
        // An ignored SIGPIPE is inherited through fork; with the default action, writing to a pipe
        // nobody reads ends the worker.
        signal(SIGPIPE, SIG_DFL);
        int code = body(ends[1]);
        std::fflush(nullptr);
        // _exit skips the exit handlers and static destructors copied from the forwarder, and also
        // stdio's flushing, hence the fflush before it.
        _exit(code);
    }
    // While this copy stayed open, ReadFromPipe could never report kEnd.
    close(ends[1]);
    int flags = fcntl(ends[0], F_GETFL);
    // Only the reading end becomes non-blocking; the worker's end still blocks, which is how
    // WriteToPipe waits on a full pipe.
    fcntl(ends[0], F_SETFL, flags | O_NONBLOCK);
    worker->processId = static_cast<int>(child);
    worker->output = ends[0];
    return true;
}

bool WriteToPipe(int pipe, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = write(pipe, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Returns after one successful read, so a busy worker cannot hold the caller here. kEnd comes only
// after the remaining bytes were read.
PipeRead ReadFromPipe(int pipe, std::string* into) {
    char buffer[16384];
    for (;;) {
        ssize_t got = read(pipe, buffer, sizeof(buffer));
        if (got > 0) {
            into->append(buffer, static_cast<std::size_t>(got));
            return PipeRead::kData;
        }
        if (got == 0) return PipeRead::kEnd;
        if (errno != EINTR) return PipeRead::kNothing;
    }
}

void WaitForPipes(const std::vector<int>& pipes, int milliseconds) {
    std::vector<pollfd> watched;
    for (int pipe : pipes) watched.push_back(pollfd{pipe, POLLIN, 0});
    poll(watched.data(), watched.size(), milliseconds);
}

void AskToFinish(const Worker& worker) {
    // An id of 0, as ReapWorker leaves it, would make kill signal the caller's whole process
    // group.
    if (worker.processId > 0) kill(static_cast<pid_t>(worker.processId), SIGTERM);
}

int ReapWorker(Worker* worker) {
    // Closed before the wait: a worker blocked on a full pipe would otherwise never finish, and
    // waitpid would not return.
    if (worker->output >= 0) close(worker->output);
    worker->output = -1;
    int status = 0;
    pid_t result;
    do {
        result = waitpid(static_cast<pid_t>(worker->processId), &status, 0);
    } while (result < 0 && errno == EINTR);
    worker->processId = 0;
    if (result < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void SetForwarderSignals(void (*handler)(int)) {
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a signal ends the forwarder's waits at once.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a closed connection then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace tqlogctl
