// Run-length row decoding, against memcpy of the same decoded bytes.
#include "imagefile/imagefile.h"
#include "imagefile/pix_fixture.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// One decoded pass covers 1024 * 256 = 262144 values, that is 262144 bytes at one byte per value
// and twice that at two.
constexpr unsigned kWidth = 1024, kRows = 256;

// A photo-like mix: runs of flat colour between stretches of noise.
std::vector<unsigned> rowValues(unsigned y) {
    std::vector<unsigned> v(kWidth);
    // The seed depends on y alone, so each run encodes the same bytes. The added 1 keeps row 0
    // from starting at zero, and unsigned arithmetic lets the products wrap.
    unsigned seed = y * 2654435761u + 1;
    for (unsigned x = 0; x < kWidth; x++) {
        seed = seed * 1103515245u + 12345u;
        // Stretches of 32 values alternate: x = 0 to 31 is noise, x = 32 to 63 has the single
        // value y % 256. The noise comes from bits 16 to 23 because the low bits of such a
        // generator repeat after short periods.
        v[x] = (x / 32) % 2 ? (y + x / 64) % 256 : (seed >> 16) % 256;
    }
    return v;
}

// Encodes through the library's own writer and returns the file.
pixtest::Bytes makeImage(unsigned bpc) {
    std::string path = pixtest::writeTemp({});
    _pixImage *img = pixOpen(path.c_str(), "w", 0x0100 | bpc, 2, kWidth, kRows, 1, 0, "bench");
    for (unsigned y = 0; y < kRows; y++) {
        auto v = rowValues(y);
        std::vector<uint16_t> row(v.begin(), v.end());
        // Multiplying by 257 copies the byte into both halves, so 0xAB becomes 0xABAB and 255
        // becomes 65535. Equal neighbours stay equal, which gives both sample sizes the same
        // packets.
        if (bpc == 2)
            for (auto &r : row) r = uint16_t(r * 257);
        pixWriteRow(img, row.data(), y, 0);
    }
    // The close has to come before the file is read back, since it is what stores the row tables.
    pixClose(img);
    pixtest::Bytes file = pixtest::readFile(path);
    std::remove(path.c_str());
    return file;
}

void BM_DecodeRowB(benchmark::State &state) {
    pixtest::Bytes file = makeImage(1);
    _pixImage *img = pixOpenBuf(file.data(), file.size(), "r");
    std::vector<unsigned char> row(kWidth);
    for (auto _ : state) {
        for (unsigned y = 0; y < kRows; y++) pixReadRowB(img, row.data(), y, 0);
        benchmark::DoNotOptimize(row.data());
    }
    // The rate counts decoded bytes, not encoded ones, which makes it comparable with
    // BM_MemcpyRows at argument 1.
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kRows);
    pixClose(img);
}
BENCHMARK(BM_DecodeRowB);

void BM_DecodeRow16(benchmark::State &state) {
    pixtest::Bytes file = makeImage(2);
    _pixImage *img = pixOpenBuf(file.data(), file.size(), "r");
    std::vector<uint16_t> row(kWidth);
    for (auto _ : state) {
        for (unsigned y = 0; y < kRows; y++) pixReadRow(img, row.data(), y, 0);
        benchmark::DoNotOptimize(row.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kRows * 2);
    pixClose(img);
}
BENCHMARK(BM_DecodeRow16);

// The reference: copying the same number of decoded bytes, row by row.
void BM_MemcpyRows(benchmark::State &state) {
    // The argument is the number of bytes per value: 1 matches BM_DecodeRowB and 2 matches
    // BM_DecodeRow16.
    const size_t rowBytes = size_t(state.range(0)) * kWidth;
    std::vector<unsigned char> src(rowBytes * kRows, 7), dst(rowBytes);
    for (auto _ : state) {
        for (unsigned y = 0; y < kRows; y++) std::memcpy(dst.data(), src.data() + y * rowBytes, rowBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(rowBytes) * kRows);
}
BENCHMARK(BM_MemcpyRows)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
