// Worker processes of the forwarder (POSIX only: workers_posix.cpp). The one
// reader of a process follows one ring, so each forwarded process gets a
// worker of its own that reads its ring and writes what it found into a
// pipe; the forwarder reads the pipes.
#ifndef TQLOGCTL_WORKERS_H
#define TQLOGCTL_WORKERS_H

#include <functional>
#include <string>
#include <vector>

namespace tqlogctl {

struct Worker {
    int processId = 0;  // the worker's own id
    int output = -1;    // the reading end of its pipe, non-blocking
};

// Runs body in a new process of this program; body gets the writing end of
// the pipe, and its result is the process's exit code. The worker ends when
// the forwarder does. False when no process could be started.
bool StartWorker(const std::function<int(int output)>& body, Worker* worker);

// Writes all the bytes to a pipe, waiting while it is full. False when the
// reading end is gone.
bool WriteToPipe(int pipe, const std::string& bytes);

enum class PipeRead { kData, kNothing, kEnd };
// Appends what a worker's pipe holds now, up to a few kilobytes, to *into,
// without waiting.
PipeRead ReadFromPipe(int pipe, std::string* into);

// Waits at most milliseconds (-1: no limit) for one of the pipes to be
// readable or for a signal.
void WaitForPipes(const std::vector<int>& pipes, int milliseconds);

// Asks a worker to finish (SIGTERM).
void AskToFinish(const Worker& worker);
// Closes the pipe and reaps the worker; its exit code (-1 when it did not
// exit normally).
int ReapWorker(Worker* worker);

// Signals that end the forwarder go to the handler; a closed connection
// does not kill it.
void SetForwarderSignals(void (*handler)(int));

}  // namespace tqlogctl

#endif
