// Reading cost of the package files: the tag-line reader against a plain
// line-feed count over the same bytes (and a plain memchr-based reader), the
// whole manifest read next to the cost of keeping its atoms, and the
// credential scan over many atom files next to the fake's own share. The files are served from
// memory by the scripted fake, so no disk access is measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "manifest/credential_scan.h"
#include "manifest/package_manifest.h"
#include "manifest/tag_line_reader.h"
#include "platform/testing/fake_windows.h"
#include "run/launch_request.h"

namespace launcher {
namespace {

const WideString kManifestPath = u"C:\\Packages\\korvalen-17-acme-de\\kvatoms.xml";

// A manifest of `lines` lines with CR LF endings, about 50 bytes a line: the
// declaration, the root element, the installer and code name, then atoms.
std::string generateManifest(std::size_t lines) {
    std::string text;
    text.reserve(lines * 52);
    text += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<kvatoms>\r\n";
    text += "  <InstallerEXE>korvalen-17-acme-de\\setup.exe</InstallerEXE>\r\n";
    text += "  <DPCodeName>acme-retail</DPCodeName>\r\n";
    char line[96];
    for (std::size_t i = 4; i + 1 < lines; ++i) {
        if (i % 16 == 0) {
            std::snprintf(line, sizeof line, "  <!-- payload component group %07zu -->\r\n", i);
        } else {
            std::snprintf(line, sizeof line,
                          "    <atom>components\\payload-part-%07zu.kva</atom>\r\n", i);
        }
        text += line;
    }
    text += "</kvatoms>\r\n";
    return text;
}

// About 50 MB in lines of 1 MiB each, so nearly every piece is a full 259
// characters with no line feed in it.
std::string generateLongLines() {
    constexpr std::size_t kLineBytes = 1 << 20;
    constexpr std::size_t kLines = 48;
    std::string text;
    text.reserve(kLines * (kLineBytes + 1));
    const std::string pattern = "<atom>components\\part.kva</atom> ";
    for (std::size_t i = 0; i < kLines; ++i) {
        std::string line;
        while (line.size() < kLineBytes) line += pattern;
        line.resize(kLineBytes);
        text += line;
        text += '\n';
    }
    return text;
}

// One fake per generated file, built once and kept for the whole run.
FakeWindows& fakeWithFile(long key) {
    static std::map<long, FakeWindows> fakes;
    auto [it, inserted] = fakes.try_emplace(key);
    if (inserted) {
        it->second.files[kManifestPath] =
            key < 0 ? generateLongLines() : generateManifest(static_cast<std::size_t>(key));
    }
    return it->second;
}

const std::string& bytesOf(FakeWindows& fake) { return fake.files.at(kManifestPath); }

constexpr long kLongLineFile = -1;

// `file` is a number of manifest lines, or kLongLineFile.
void BM_TagLineReader(benchmark::State& state, long file) {
    FakeWindows& fake = fakeWithFile(file);
    TagLineReader reader(fake);
    std::u16string_view line;
    std::size_t pieces = 0;
    for (auto _ : state) {
        if (!reader.open(kManifestPath)) state.SkipWithError("manifest does not open");
        while (reader.nextLine(line)) ++pieces;
        reader.close();
        benchmark::DoNotOptimize(line.data());
        fake.calls.clear();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesOf(fake).size()));
    state.counters["pieces"] =
        static_cast<double>(pieces) / static_cast<double>(state.iterations());
}

// The practical limit of any line reader: find every line feed with memchr.
void BM_MemchrLineFeeds(benchmark::State& state, long file) {
    const std::string& bytes = bytesOf(fakeWithFile(file));
    std::size_t lineFeeds = 0;
    for (auto _ : state) {
        const char* at = bytes.data();
        const char* const end = at + bytes.size();
        std::size_t count = 0;
        while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
            ++count;
            at = static_cast<const char*>(found) + 1;
        }
        benchmark::DoNotOptimize(count);
        lineFeeds = count;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["lines"] = static_cast<double>(lineFeeds);
}

// A plain reader for comparison, with the same output: memchr for the line
// feed within the next 259 bytes, then the piece widened byte by byte into the
// caller's string. No carriage return, NUL or 0x1A rule is applied.
void BM_MemchrWidenPieces(benchmark::State& state, long file) {
    const std::string& bytes = bytesOf(fakeWithFile(file));
    const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = begin + bytes.size();
    WideString line;
    std::array<char16_t, kMaxPieceLength> piece;
    std::size_t pieces = 0;
    for (auto _ : state) {
        pieces = 0;
        for (const unsigned char* at = begin; at != end; ++pieces) {
            const std::size_t window =
                std::min(static_cast<std::size_t>(end - at), kMaxPieceLength);
            const void* found = std::memchr(at, '\n', window);
            const std::size_t length =
                found ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - at) + 1
                      : window;
            for (std::size_t i = 0; i < length; ++i) piece[i] = at[i];
            line.assign(piece.data(), length);
            benchmark::DoNotOptimize(line.data());
            at += length;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["pieces"] = static_cast<double>(pieces);
}

void BM_ReadPackageManifest(benchmark::State& state, long file) {
    FakeWindows& fake = fakeWithFile(file);
    std::size_t atoms = 0;
    for (auto _ : state) {
        LaunchRequest request;
        request.exeDirectory = u"C:\\Packages";
        request.oid = u"17";
        request.brand = u"acme";
        request.locale = u"de";
        TagLineReader reader(fake);
        if (!openPackageManifest(request, reader)) state.SkipWithError("manifest does not open");
        readPackageManifest(reader, request);
        atoms = request.atoms.size();
        benchmark::DoNotOptimize(request.atoms.data());
        fake.calls.clear();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesOf(fake).size()));
    state.counters["atoms"] = static_cast<double>(atoms);
}

// What keeping the atoms costs on its own: the same values copied one by one
// into a list that grows as the manifest read's does.
void BM_AtomListOnly(benchmark::State& state, long file) {
    FakeWindows& fake = fakeWithFile(file);
    LaunchRequest source;
    source.exeDirectory = u"C:\\Packages";
    source.oid = u"17";
    source.brand = u"acme";
    source.locale = u"de";
    TagLineReader reader(fake);
    if (!openPackageManifest(source, reader)) state.SkipWithError("manifest does not open");
    readPackageManifest(reader, source);
    fake.calls.clear();
    for (auto _ : state) {
        std::vector<WideString> atoms;
        for (const WideString& atom : source.atoms) atoms.push_back(atom);
        benchmark::DoNotOptimize(atoms.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesOf(fake).size()));
    state.counters["atoms"] = static_cast<double>(source.atoms.size());
}

// 10 000 atom files of a dozen lines each; none asks for the user's
// credentials, so every file is read to its end.
struct AtomPackage {
    FakeWindows fake;
    LaunchRequest request;
    std::size_t bytes = 0;

    explicit AtomPackage(std::size_t count) {
        request.exeDirectory = fake.launcherDirectory();
        request.installerExe = u"korvalen-17-acme-de\\setup.exe";
        char name[64];
        for (std::size_t i = 0; i < count; ++i) {
            std::snprintf(name, sizeof name, "atom-%05zu.xml", i);
            const WideString atom = widen(name);
            std::string content =
                "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<kvatom>\r\n"
                "  <Name>component</Name>\r\n  <Version>1.1.1.68</Version>\r\n";
            for (int j = 0; j < 6; ++j) content += "  <File>payload\\data.bin</File>\r\n";
            content +=
                "  <RequiresCurrentUserCredentials>false</RequiresCurrentUserCredentials>\r\n";
            content += "</kvatom>\r\n";
            bytes += content.size();
            fake.files[atomFilePath(request, atom)] = std::move(content);
            request.atoms.push_back(atom);
        }
    }
};

AtomPackage& atomPackage() {
    static AtomPackage package(10000);
    return package;
}

void BM_CredentialScan(benchmark::State& state) {
    AtomPackage& package = atomPackage();
    for (auto _ : state) {
        scanCredentialRequirement(package.fake, package.request);
        if (package.request.requiresCurrentUserCredentials) state.SkipWithError("unexpected true");
        package.fake.calls.clear();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.bytes));
    state.SetItemsProcessed(
        static_cast<std::int64_t>(state.iterations() * package.request.atoms.size()));
}

// The share of the fake itself in the scan: open, read and close every atom
// file through the seam without looking at the bytes.
void BM_CredentialScanSeamOnly(benchmark::State& state) {
    AtomPackage& package = atomPackage();
    std::vector<unsigned char> buffer(64 * 1024);
    for (auto _ : state) {
        for (const WideString& atom : package.request.atoms) {
            FileOpenError error;
            const FileHandle file =
                package.fake.openFileForReading(atomFilePath(package.request, atom), error);
            while (package.fake.readFile(file, buffer.data(), buffer.size()) > 0) {
            }
            package.fake.closeFile(file);
        }
        package.fake.calls.clear();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * package.bytes));
    state.SetItemsProcessed(
        static_cast<std::int64_t>(state.iterations() * package.request.atoms.size()));
}

#define LAUNCHER_PER_FILE(bench)                                                  \
    BENCHMARK_CAPTURE(bench, lines_10k, 10000L)->Unit(benchmark::kMillisecond);   \
    BENCHMARK_CAPTURE(bench, lines_100k, 100000L)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(bench, lines_1M, 1000000L)->Unit(benchmark::kMillisecond)

LAUNCHER_PER_FILE(BM_TagLineReader);
BENCHMARK_CAPTURE(BM_TagLineReader, long_lines, kLongLineFile)->Unit(benchmark::kMillisecond);
LAUNCHER_PER_FILE(BM_MemchrLineFeeds);
BENCHMARK_CAPTURE(BM_MemchrLineFeeds, long_lines, kLongLineFile)->Unit(benchmark::kMillisecond);
LAUNCHER_PER_FILE(BM_MemchrWidenPieces);
BENCHMARK_CAPTURE(BM_MemchrWidenPieces, long_lines, kLongLineFile)->Unit(benchmark::kMillisecond);
LAUNCHER_PER_FILE(BM_ReadPackageManifest);
LAUNCHER_PER_FILE(BM_AtomListOnly);
BENCHMARK(BM_CredentialScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CredentialScanSeamOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace launcher

BENCHMARK_MAIN();
