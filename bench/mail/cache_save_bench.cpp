// The header cache's save after a list update, with 10,000 headers cached:
//   AppendOneNew   the update found one new message (records appended)
//   Unchanged      the update found nothing new (nothing written)
//   WholeFile      the file written whole: what every update's save cost
//                  when the cache was one sealed block, and what a rebuild
//                  (first save, compaction) costs now
// Each reports bytes_written (from /proc/self/io, per save) and file_bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mail/header_cache.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCached = 10'000;
const mail::CacheAccount kAccount{"pop.example.org", 995, "alice"};

// Bytes this process has handed to write() so far.
std::uint64_t BytesWritten()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return 0;
}

// A header of a usual size: 2 KiB or so, each a little different.
std::string HeaderOf(int i)
{
    std::string h = "+OK\r\nSubject: message " + std::to_string(i) + "\r\nFrom: someone@example.org\r\n";
    h += "Received: " + std::string(1900, 'r') + "\r\n\r\n.\r\n";
    return h;
}

std::string Uid(int i) { return "uid-" + std::to_string(i); }

class Folder {
public:
    Folder()
    {
        std::string pattern = (fs::temp_directory_path() / "quorvane-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = fs::path(pattern) / "cache";
    }
    ~Folder() { fs::remove_all(path_.parent_path()); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A cache of kCached headers saved in `folder`.
void Fill(const fs::path& folder)
{
    auto cache = mail::HeaderCache::Load(folder, kAccount);
    for (int i = 0; i < kCached; ++i)
        cache.Put(Uid(i), 2000 + i, std::make_shared<const std::string>(HeaderOf(i)));
    (void)cache.Save();
}

std::vector<std::string_view> Listed(const std::vector<std::string>& ids) { return {ids.begin(), ids.end()}; }

void Report(benchmark::State& state, std::uint64_t written, const fs::path& folder)
{
    state.counters["bytes_written"] = static_cast<double>(written) / static_cast<double>(state.iterations());
    state.counters["file_bytes"] =
        static_cast<double>(fs::file_size(folder / mail::HeaderCache::FileName(kAccount)));
}

// As an update does: every listed header found, one new one put, the rest retained, saved.
void AppendOneNew(benchmark::State& state)
{
    Folder folder;
    Fill(folder.path());
    std::vector<std::string> ids;
    for (int i = 0; i <= kCached; ++i)
        ids.push_back(Uid(i));
    ids.back() = "new";
    const fs::path file = folder.path() / mail::HeaderCache::FileName(kAccount);
    std::string pristine;
    {
        std::ifstream in(file, std::ios::binary);
        pristine.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::uint64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(file, std::ios::binary | std::ios::trunc) << pristine; // each round the same update
        auto cache = mail::HeaderCache::Load(folder.path(), kAccount);
        cache.Put(ids.back(), 1, std::make_shared<const std::string>(HeaderOf(kCached)));
        cache.Retain(Listed(ids));
        const std::uint64_t before = BytesWritten();
        state.ResumeTiming();
        benchmark::DoNotOptimize(cache.Save());
        written += BytesWritten() - before;
    }
    Report(state, written, folder.path());
}

void Unchanged(benchmark::State& state)
{
    Folder folder;
    Fill(folder.path());
    std::vector<std::string> ids;
    for (int i = 0; i < kCached; ++i)
        ids.push_back(Uid(i));
    std::uint64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto cache = mail::HeaderCache::Load(folder.path(), kAccount);
        cache.Retain(Listed(ids));
        const std::uint64_t before = BytesWritten();
        state.ResumeTiming();
        benchmark::DoNotOptimize(cache.Save());
        written += BytesWritten() - before;
    }
    Report(state, written, folder.path());
}

// kCached + 1 headers written whole through a new file.
void WholeFile(benchmark::State& state)
{
    Folder folder;
    std::uint64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder.path());
        auto cache = mail::HeaderCache::Load(folder.path(), kAccount);
        for (int i = 0; i <= kCached; ++i)
            cache.Put(Uid(i), 2000 + i, std::make_shared<const std::string>(HeaderOf(i)));
        const std::uint64_t before = BytesWritten();
        state.ResumeTiming();
        benchmark::DoNotOptimize(cache.Save());
        written += BytesWritten() - before;
    }
    Report(state, written, folder.path());
}

BENCHMARK(AppendOneNew)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(Unchanged)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(WholeFile)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
