// The documents library and the library reader on the worst inputs their size limits let in:
//   - parseJson on each shape, into a juce::var and into the reader's own document type
//     (parseJsonDocument), at the creation limit (500,000 bytes) and at the reply limit (850,000
//     bytes): deep nesting, wide objects, long arrays, long texts, many small containers;
//   - validate on the largest normal studio creation (the reference), on each shape inside a
//     modular creation with performance settings (so the split rewrites it in multi-line form),
//     and on the split case: a 400 KB modular creation whose extra member nests an array of
//     200,000 numbers 500 levels deep; and a creation without performance settings whose extra
//     member is the widest object the limit lets in;
//   - readLibrary on an index of 849,980 bytes padded by one member of ~83,600 keys, as the
//     players call it once a second: unchanged since the last read, and replaced before each read.
// Each case also reports its peak memory ("peakMB"): the growth of the resident set while one call
// runs in a forked child, so earlier cases do not hide it.

#include "documents/Documents.h"
#include "library/LibraryFolder.h"
#include "tests/documents/Fixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zevrin
{
namespace
{
constexpr size_t creationLimit = 500000;
constexpr size_t replyLimit = 850000;

//==============================================================================
long statusKb (const char* field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const std::string prefix = std::string (field) + ":";

    while (std::getline (status, line))
        if (line.rfind (prefix, 0) == 0)
            return std::stol (line.substr (prefix.size()));

    return -1;
}

/** Resident memory one run of work adds, in MB, measured in a forked child. */
double peakMegabytes (const std::function<void()>& work)
{
    int fds[2];

    if (pipe (fds) != 0)
        return -1.0;

    const auto pid = fork();

    if (pid == 0)
    {
        close (fds[0]);
        malloc_trim (0);
        std::ofstream ("/proc/self/clear_refs") << "5"; // the high-water mark restarts from here
        const auto before = statusKb ("VmRSS");
        work();
        const double mb = (double) (statusKb ("VmHWM") - before) / 1024.0;
        [[maybe_unused]] auto written = write (fds[1], &mb, sizeof (mb));
        _exit (0);
    }

    close (fds[1]);
    double mb = -1.0;
    [[maybe_unused]] auto got = read (fds[0], &mb, sizeof (mb));
    close (fds[0]);
    waitpid (pid, nullptr, 0);
    return mb;
}

//==============================================================================
// Shapes: each fills about `size` bytes and is an array or object at the top.
std::string deepArrays (size_t size)
{
    std::string block = std::string (510, '[') + "0" + std::string (510, ']');
    std::string out = "[";

    while (out.size() + block.size() + 2 < size)
        out += (out.size() > 1 ? "," : "") + block;

    return out + "]";
}

std::string deepObjects (size_t size)
{
    std::string open, close;

    for (int i = 0; i < 510; ++i)
    {
        open += "{\"a\":";
        close += "}";
    }

    const auto block = open + "0" + close;
    std::string out = "[";

    while (out.size() + block.size() + 2 < size)
        out += (out.size() > 1 ? "," : "") + block;

    return out + "]";
}

/** Distinct short keys in random order, each with a 0: the most members the size allows. */
std::string wideObject (size_t size)
{
    std::vector<std::string> keys;
    size_t total = 2;

    for (int i = 0; total < size; ++i)
    {
        std::string key;

        for (int n = i; ; n /= 62)
        {
            key += "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[n % 62];

            if (n < 62)
                break;
        }

        total += key.size() + 5;
        keys.push_back (key);
    }

    keys.pop_back();
    std::shuffle (keys.begin(), keys.end(), std::mt19937 (7));
    std::string out = "{";

    for (const auto& key : keys)
        out += (out.size() > 1 ? "," : "") + ("\"" + key + "\":0");

    return out + "}";
}

std::string longArray (size_t size, const char* element)
{
    std::string out = "[";
    const auto length = std::strlen (element);

    while (out.size() + length + 2 < size)
        out += (out.size() > 1 ? "," : "") + std::string (element);

    return out + "]";
}

std::string longText (size_t size, const char* piece)
{
    std::string out = "[\"";
    const auto length = std::strlen (piece);

    while (out.size() + length + 2 < size)
        out += piece;

    return out + "\"]";
}

struct Shape
{
    const char* name;
    std::function<std::string (size_t)> make;
};

const std::vector<Shape>& shapes()
{
    static const std::vector<Shape> all {
        { "deep_arrays", deepArrays },
        { "deep_objects", deepObjects },
        { "wide_object", wideObject },
        { "long_array_ints", [] (size_t s) { return longArray (s, "0"); } },
        { "long_array_doubles", [] (size_t s) { return longArray (s, "0.1234567890123457"); } },
        { "small_arrays", [] (size_t s) { return longArray (s, "[]"); } },
        { "small_objects", [] (size_t s) { return longArray (s, "{\"a\":0}"); } },
        { "long_text", [] (size_t s) { return longText (s, "x"); } },
        { "long_text_escapes", [] (size_t s) { return longText (s, "\\u00e9\\ud83c\\udfb9\\n"); } },
    };

    return all;
}

//==============================================================================
const juce::String performance = R"({"midiOut":false,"tempoSync":true,"tempo":120,"division":0.5})";

/** A modular creation, with performance settings unless told otherwise, and one extra member
    "pad" holding payload, topped up with spaces to about size bytes. */
juce::String creationWith (const std::string& payload, size_t size, bool withPerformance = true)
{
    auto base = test::edited (test::modularDocument(), [withPerformance] (juce::var& d)
    {
        if (withPerformance)
            d.getDynamicObject()->setProperty ("performance", parseJson (performance));
    });

    auto text = base.toStdString();
    text.pop_back();
    text += ",\"pad\":" + payload;

    if (text.size() + 1 < size)
        text += std::string (size - text.size() - 1, ' ');

    return juce::String::fromUTF8 (text.data(), (int) text.size()) + "}";
}

/** The split case: 200,000 numbers in an array nested 500 levels deep, about 400 KB in all. */
juce::String splitCase()
{
    std::string payload = std::string (500, '[');
    payload += "0";

    for (int i = 1; i < 200000; ++i)
        payload += ",0";

    payload += std::string (500, ']');
    return creationWith (payload, 0);
}

/** Each case's peak, measured once, before its first timed run: the fork leaves every page of the
    heap copy-on-write, so the first write to each page after it faults. The benchmark's first run,
    which only sizes the later ones, takes those faults, not a run that is reported. */
double peakOnce (const void* key, const std::function<void()>& work)
{
    static std::map<const void*, double> peaks;
    const auto found = peaks.find (key);

    if (found != peaks.end())
        return found->second;

    return peaks[key] = peakMegabytes (work);
}

//==============================================================================
void runParse (benchmark::State& state, const juce::String& text)
{
    const auto peak = peakOnce (&text, [&] { juce::var out; parseJson (text, out); });

    for (auto _ : state)
    {
        juce::var out;
        benchmark::DoNotOptimize (parseJson (text, out).wasOk());
    }

    state.counters["bytes"] = (double) text.getNumBytesAsUTF8();
    state.counters["peakMB"] = peak;
}

// The reader alone: the text into the document type, no var built.
void runParseDocument (benchmark::State& state, const juce::String& text)
{
    const auto peak = peakOnce (reinterpret_cast<const char*> (&text) + 1, // a key apart from runParse's
                                 [&] { JsonDocument out; parseJson (text, out); });

    for (auto _ : state)
    {
        JsonDocument out;
        benchmark::DoNotOptimize (parseJson (text, out).wasOk());
    }

    state.counters["bytes"] = (double) text.getNumBytesAsUTF8();
    state.counters["peakMB"] = peak;
}

void runValidate (benchmark::State& state, const juce::String& text)
{
    const auto peak = peakOnce (&text, [&] { juce::var out; validate (text, out); });
    juce::String verdict;

    for (auto _ : state)
    {
        juce::var out;
        verdict = validate (text, out).getErrorMessage();
    }

    state.counters["bytes"] = (double) text.getNumBytesAsUTF8();
    state.counters["peakMB"] = peak;
    state.SetLabel (verdict.isEmpty() ? "accepted" : verdict.toStdString());
}

//==============================================================================
// A library folder whose index is a listing at the reply limit: 200 entries whose files exist, and
// one padding member of as many short keys as fit.
struct PaddedLibrary
{
    juce::TemporaryFile folder;
    juce::File root;
    int indexBytes = 0;
    int paddingKeys = 0;

    PaddedLibrary()
    {
        root = folder.getFile();
        root.createDirectory();
        const juce::String account = "0000b0b0-abcd-4000-8000-000000000001";
        root.getChildFile ("active.json").replaceWithText ("{\"accountId\": \"" + account + "\"}");
        const auto accountFolder = root.getChildFile (account);

        std::string entries;

        for (int i = 0; i < maxLibraryEntries; ++i)
        {
            const auto id = juce::String::formatted ("00000000-0000-4000-8000-%012d", i);
            const auto sum = checksum (id);
            const auto file = creationFile (accountFolder, id, 1, sum);
            file.getParentDirectory().createDirectory();
            file.replaceWithText ("{}");
            entries += (entries.empty() ? "" : ",")
                       + ("{\"id\":\"" + id + "\",\"checksum\":\"" + sum + "\",\"kind\":\"effect\",\"revision\":1,"
                          "\"name\":\"Creation " + juce::String (i) + "\",\"installed\":true}").toStdString();
        }

        const std::string head = "{\"accountId\":\"" + account.toStdString() + "\",\"creations\":[" + entries + "],\"padding\":";
        constexpr size_t target = 849980;
        auto padding = wideObject (target - head.size() - 1);
        auto text = head + padding + "}";

        for (char c : padding)
            paddingKeys += c == ':' ? 1 : 0;

        // Top up to the exact size inside the padding object's last value.
        if (text.size() < target)
            text.insert (text.size() - 2, std::string (target - text.size(), ' '));

        indexBytes = (int) text.size();
        index = accountFolder.getChildFile ("index.json");
        // The same listing with the first entry renamed: the same size, other bytes.
        other = text;
        other[other.find ("Creation 0") + 9] = 'X';
        write (text);
        this->text = std::move (text);
    }

    void write (const std::string& t) const { index.replaceWithData (t.data(), t.size()); }

    juce::File index;
    std::string text, other;
};

void ReadPaddedLibrary (benchmark::State& state)
{
    PaddedLibrary library;
    const auto peak = peakMegabytes ([&] { readLibrary (library.root); });
    size_t listed = 0;

    for (auto _ : state)
        listed = (size_t) readLibrary (library.root).size();

    state.counters["indexBytes"] = library.indexBytes;
    state.counters["paddingKeys"] = library.paddingKeys;
    state.counters["listed"] = (double) listed;
    state.counters["peakMB"] = peak;
}

// The same with the index replaced before every read (a sync pass has just written it): the read
// that has to parse. The writing is not timed.
void ReadChangedPaddedLibrary (benchmark::State& state)
{
    PaddedLibrary library;
    size_t listed = 0;
    bool flip = false;

    for (auto _ : state)
    {
        state.PauseTiming();
        library.write ((flip = ! flip) ? library.other : library.text);
        state.ResumeTiming();
        listed = (size_t) readLibrary (library.root).size();
    }

    state.counters["indexBytes"] = library.indexBytes;
    state.counters["listed"] = (double) listed;
}

} // namespace
} // namespace zevrin

int main (int argc, char** argv)
{
    using namespace zevrin;

    // Texts are built once, before any timing.
    static std::vector<juce::String> texts;
    texts.reserve (64);

    for (const auto& shape : shapes())
    {
        for (auto size : { creationLimit, replyLimit })
        {
            const auto payload = shape.make (size);
            texts.push_back (juce::String::fromUTF8 (payload.data(), (int) payload.size()));
            const auto& text = texts.back();
            benchmark::RegisterBenchmark (("parseJson/" + std::string (shape.name) + "/" + std::to_string (size)).c_str(),
                                          [&text] (benchmark::State& s) { runParse (s, text); })
                ->Unit (benchmark::kMillisecond);
            benchmark::RegisterBenchmark (("parseJsonDocument/" + std::string (shape.name) + "/" + std::to_string (size)).c_str(),
                                          [&text] (benchmark::State& s) { runParseDocument (s, text); })
                ->Unit (benchmark::kMillisecond);
        }
    }

    texts.push_back (zevrin::test::largestStudioCreation());
    {
        const auto& text = texts.back();
        benchmark::RegisterBenchmark ("validate/largest_studio", [&text] (benchmark::State& s) { runValidate (s, text); })
            ->Unit (benchmark::kMillisecond);
    }

    texts.push_back (splitCase());
    {
        const auto& text = texts.back();
        benchmark::RegisterBenchmark ("validate/split_case", [&text] (benchmark::State& s) { runValidate (s, text); })
            ->Unit (benchmark::kMillisecond);
    }

    for (const auto& shape : shapes())
    {
        // Room for the creation around the payload; the creation is then topped up to the limit.
        const auto payload = shape.make (creationLimit - 4000);
        texts.push_back (creationWith (payload, creationLimit));
        const auto& text = texts.back();
        benchmark::RegisterBenchmark (("validate/split_" + std::string (shape.name)).c_str(),
                                      [&text] (benchmark::State& s) { runValidate (s, text); })
            ->Unit (benchmark::kMillisecond);
    }

    // The widest object a creation can hold, without performance settings: the rules read the
    // parsed document, and no var is built for a refused creation (a var's object searches its
    // members on every addition, so building one of this object would cost the square of its width).
    texts.push_back (creationWith (wideObject (creationLimit - 4000), creationLimit, false));
    {
        const auto& text = texts.back();
        benchmark::RegisterBenchmark ("validate/wide_object", [&text] (benchmark::State& s) { runValidate (s, text); })
            ->Unit (benchmark::kMillisecond);
    }

    benchmark::RegisterBenchmark ("readLibrary/padded_index", ReadPaddedLibrary)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("readLibrary/padded_index_changed", ReadChangedPaddedLibrary)->Unit (benchmark::kMillisecond);

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
