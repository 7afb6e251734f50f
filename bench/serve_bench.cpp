// tqlogctl serve under load: several hosts (this program again, in a host
// role) log at a fixed total rate, each record carrying the wall-clock time
// of its log call; the built tqlogctl serves them, and one stream of the
// hosts' records is read here. Prints the records per second that reached
// the stream, the latency from log call to stream (p50, p99) and the CPU
// the server used, as a share of one core.
//
//   tqlog_serve_bench [RECORDS_PER_SECOND [HOSTS [SECONDS]]]   (20000 4 10)
//
// bench/serve_page_bench.mjs measures the same with the page in a browser.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tqlog.h"

namespace {

long long WallMicros() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

// Logs rate records per second for seconds, in steps of 1 ms, each
// "bench <wall-clock µs>", into a synchronous 8 MB ring.
int Host(int rate, int seconds, const char* ini) {
    setenv("TQLOG_CONF", ini, 1);
    ITQLOGManager* log = getTQLogInst();
    if (log == nullptr) return 1;
    const auto start = std::chrono::steady_clock::now();
    long long sent = 0;
    for (;;) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed > std::chrono::seconds(seconds)) break;
        const long long due = rate * std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() / 1000000;
        for (; sent < due; ++sent) log->Log(0, TQLOG_LEVEL_INFO, "", 0, "bench %lld\n", WallMicros());
        usleep(1000);
    }
    return 0;
}

// Clock ticks of CPU the process has used (user + system).
long long CpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::atoll(field.c_str());
    }
    return ticks;
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (!output.empty()) {
        FILE* out = std::freopen(output.c_str(), "w", stdout);
        if (out == nullptr) _exit(127);
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

std::string SelfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--host") == 0) return Host(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    const int rate = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int hosts = argc > 2 ? std::atoi(argv[2]) : 4;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    signal(SIGPIPE, SIG_IGN);

    char dir[] = "/tmp/tqlog-serve-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    const std::string ini = std::string(dir) + "/bench.ini";
    std::ofstream(ini) << "[global]\ndefault_appender=0\nasyncmode=0\n[appender]\nbuffer_max_size=8\n";
    const std::string self = SelfPath();
    const std::string tool = self.substr(0, self.rfind('/') + 1) + "tqlogctl";

    const std::string urlFile = std::string(dir) + "/url";
    std::vector<std::string> serve = {tool, "serve", "--listen", "127.0.0.1:0"};
    if (geteuid() == 0) serve.push_back("--allow-root");
    const pid_t server = Spawn(serve, urlFile);
    std::smatch match;
    std::string url;
    for (int i = 0; i < 100 && !std::regex_search(url, match, std::regex(R"(:(\d+)/#read=(\w+))")); ++i) {
        usleep(50000);
        std::ifstream in(urlFile);
        std::getline(in, url);
    }
    if (match.empty()) {
        std::fprintf(stderr, "serve printed no URL\n");
        return 1;
    }
    const int port = std::stoi(match[1]);
    const std::string token = match[2];

    // The hosts first, so that the stream can name them.
    std::vector<pid_t> children;
    std::string pids;
    for (int i = 0; i < hosts; ++i) {
        children.push_back(Spawn({self, "--host", std::to_string(rate / hosts), std::to_string(seconds + 1), ini}, ""));
        pids += (i > 0 ? "," : "") + std::to_string(children.back());
    }
    usleep(300000);

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 1;
    const std::string request = "GET /api/stream?pid=" + pids + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    if (send(fd, request.data(), request.size(), 0) < 0) return 1;

    // Measured from the second second on: the start (hosts found, rings
    // read from their first record) is left out.
    std::vector<long long> latencies;
    std::string pending;
    const auto begin = std::chrono::steady_clock::now();
    const auto measureFrom = begin + std::chrono::seconds(1);
    const auto measureTo = begin + std::chrono::seconds(seconds);
    long long cpuStart = -1;
    long long received = 0;
    while (std::chrono::steady_clock::now() < measureTo) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[1 << 16];
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        const long long now = WallMicros();
        const bool measuring = std::chrono::steady_clock::now() >= measureFrom;
        if (measuring && cpuStart < 0) cpuStart = CpuTicks(server);
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t at = 0;
        for (std::size_t found; (found = pending.find("\"text\":\"bench ", at)) != std::string::npos;) {
            const std::size_t end = pending.find('"', found + 14);
            if (end == std::string::npos) break;
            if (measuring) {
                latencies.push_back(now - std::atoll(pending.c_str() + found + 14));
                ++received;
            }
            at = end;
        }
        pending.erase(0, at);
    }
    const long long cpuEnd = CpuTicks(server);
    const double window = std::chrono::duration<double>(measureTo - measureFrom).count();
    close(fd);
    for (pid_t child : children) waitpid(child, nullptr, 0);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    std::remove(ini.c_str());
    std::remove(urlFile.c_str());
    rmdir(dir);

    if (latencies.empty()) {
        std::fprintf(stderr, "no records reached the stream\n");
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    const double cores = static_cast<double>(cpuEnd - cpuStart) / static_cast<double>(sysconf(_SC_CLK_TCK)) / window;
    std::printf("serve: %d hosts at %d records/s in all, %.0f records/s reached the stream; log call to stream "
                "p50 %.1f ms, p99 %.1f ms; server CPU %.0f %% of a core\n",
                hosts, rate, static_cast<double>(received) / window, latencies[latencies.size() / 2] / 1000.0,
                latencies[latencies.size() * 99 / 100] / 1000.0, cores * 100.0);
    return 0;
}
