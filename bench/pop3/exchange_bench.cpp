// Collecting one large answer: over loopback with CommandStreamed (as RETR runs), and through
// the shared collection loop alone (no kernel). The per-byte cost must stay
// the same at 1 MB and at 100 MB: the buffer grows geometrically and only the
// answer's tail takes part in the terminator test.
//
// Every iteration starts with the heap's free memory handed back to the
// system, so that small and large answers both pay for fresh pages (a 100 MB
// buffer always comes fresh from mmap; a 1 MB one would otherwise reuse warm
// heap memory and look cheaper per byte for that reason alone).

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pop3/command.h"
#include "pop3/exchange.h"
#include "pop3/framer.h"
#include "pop3/plain.h"

namespace {

// "+OK" then 76-byte lines up to about `size` bytes, then ".".
std::string MakeAnswer(std::size_t size)
{
    std::string answer = "+OK message follows\r\n";
    const std::string line = std::string(74, 'x') + "\r\n";
    while (answer.size() + line.size() < size) {
        answer += line;
    }
    return answer + ".\r\n";
}

class NoFeedback : public pop3::Feedback {
public:
    void ShowStep(pop3::Step, std::string_view) override {}
    void ShowFailure(const pop3::Result&, bool) override {}
};

// Answers every line it receives with `answer`, until the client closes.
class LoopbackSender {
public:
    explicit LoopbackSender(std::string answer) : answer_(std::move(answer))
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        bind(listener_, reinterpret_cast<sockaddr*>(&a), length);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackSender()
    {
        thread_.join();
        close(listener_);
    }
    std::uint16_t Port() const { return port_; }

private:
    void Serve()
    {
        const int fd = accept(listener_, nullptr, nullptr);
        char c;
        std::string line;
        while (recv(fd, &c, 1, 0) == 1) {
            line += c;
            if (line.ends_with("\r\n")) {
                line.clear();
                for (std::size_t sent = 0; sent < answer_.size();) {
                    const ssize_t n = send(fd, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) {
                        break;
                    }
                    sent += static_cast<std::size_t>(n);
                }
            }
        }
        close(fd);
    }

    std::string answer_;
    int listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

void StartCold(benchmark::State& state)
{
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
}

void SetCounters(benchmark::State& state, std::size_t size)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    // Seconds per byte of answer (shown with an SI prefix: "n" = ns/byte).
    state.counters["per_byte"] =
        benchmark::Counter(static_cast<double>(size), benchmark::Counter::kIsIterationInvariantRate
                                                          | benchmark::Counter::kInvert);
}

// A whole RETR answer through the path the sessions use (CommandStreamed).
void BM_RetrLoopback(benchmark::State& state)
{
    const std::string answer = MakeAnswer(static_cast<std::size_t>(state.range(0)));
    LoopbackSender sender(answer);
    NoFeedback ui;
    pop3::Connection conn;
    pop3::SockOpen(ui, conn, "127.0.0.1", sender.Port());
    for (auto _ : state) {
        StartCold(state);
        pop3::StringSink got;
        if (!pop3::CommandStreamed(conn, "RETR 1", got, pop3::LimitsFor("RETR 1", pop3::AnswerKind::kMultiLine))
            || got.text.size() != answer.size()) {
            state.SkipWithError("incomplete answer");
            break;
        }
    }
    pop3::SockClose(ui, conn);
    SetCounters(state, answer.size());
}
BENCHMARK(BM_RetrLoopback)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Finding where an answer ends, fed in receives of 65536 bytes: the cost
// the connection adds to every byte besides the system calls.
void BM_FramingOnly(benchmark::State& state)
{
    const std::string answer = MakeAnswer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        pop3::detail::Framer framer(pop3::detail::Framing::kMultiLine, std::uint64_t{4} << 30);
        std::string_view rest = answer;
        while (!rest.empty() && !framer.Done()) {
            const std::string_view piece = rest.substr(0, pop3::kReceiveBufferSize);
            benchmark::DoNotOptimize(framer.Take(piece));
            rest.remove_prefix(piece.size());
        }
    }
    SetCounters(state, answer.size());
}
BENCHMARK(BM_FramingOnly)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
