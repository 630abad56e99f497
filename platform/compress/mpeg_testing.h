// Test support of the decode-only schemes (tests and benchmarks only):
// streams made by ffmpeg (the tests' kept in testdata/mpeg, the
// benchmarks' made on demand in a private directory), ffmpeg's own
// decoding of them, and a driver of the MPEG-1 pull protocol that reads
// the bytes a handle asks for from a file held in memory, as a reader
// does from disk.
#ifndef PLATFORM_COMPRESS_MPEG_TESTING_H
#define PLATFORM_COMPRESS_MPEG_TESTING_H

#include "platform/compress/compress.h"
#include "okds/tool_testing.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace mpegtest {

using Bytes = std::vector<unsigned char>;

inline Bytes ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs a tool by argument vector, its standard output into out (when
// given); the exit status, -1 when it cannot run.
inline int Run(std::vector<std::string> args, const std::string &out = "")
{
    return RunTool(std::move(args), out);
}

struct Clip {
    int width = 0, height = 0;
    std::vector<Bytes> frames;  // as the container stores them
    Bytes rgb;                  // ffmpeg's pictures, rgb24, top row first
};

class Fixtures {
public:
    static Fixtures &Get()
    {
        static Fixtures f;
        return f;
    }

    // A stream of the tests, kept in testdata/mpeg (made by make-streams.sh
    // there), or one of the benchmarks' streams made here by ffmpeg; empty
    // when there is none.
    const Bytes &File(const std::string &name)
    {
        auto it = files_.find(name);
        if (it != files_.end())
            return it->second;
        Bytes &b = files_[name];
        std::string kept = Kept(name);
        if (!kept.empty()) {
            b = ReadAll(kept);
            return b;
        }
        if (name != "bench.mpg")
            return b;
        std::vector<std::string> cmd = Ffmpeg();
        cmd.insert(cmd.end(), {"-f", "lavfi", "-i", "testsrc=size=352x240:rate=30", "-t", "20",
                               "-c:v", "mpeg1video", "-f", "mpeg", dir_ + "/" + name});
        if (Run(cmd) == 0)
            b = ReadAll(dir_ + "/" + name);
        return b;
    }

    // ffmpeg's pictures of a file, bytes X,B,G,R, top row first.
    const Bytes &Frames(const std::string &name)
    {
        return Decoded(name, "frames", {"-map", "0:v", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "0bgr"});
    }

    // ffmpeg's samples of a file, interleaved 16-bit little-endian.
    const Bytes &Samples(const std::string &name)
    {
        return Decoded(name, "samples", {"-map", "0:a", "-f", "s16le"});
    }

    // ffprobe's picture types in display order ("IPBB...").
    const std::string &Types(const std::string &name)
    {
        std::string &t = types_[name];
        if (!t.empty() || File(name).empty())
            return t;
        std::string out = dir_ + "/" + name + ".types";
        Run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
             "frame=pict_type", "-of", "csv=p=0", Path(name)},
            out);
        for (unsigned char c : ReadAll(out))
            if (c == 'I' || c == 'P' || c == 'B')
                t.push_back((char)c);
        return t;
    }

    // Compact Video ("cvidN") and Apple Video ("rpzaN") clips of N frames
    // in QuickTime files, a key frame every fifth: the tests' clips kept in
    // testdata/mpeg, the benchmark's made here.
    const Clip &AppleClip(const std::string &name)
    {
        auto it = clips_.find(name);
        if (it != clips_.end())
            return it->second;
        Clip &c = clips_[name];
        bool cvid = name.rfind("cvid", 0) == 0;
        bool bench = name == "cvid-bench";  // 320x240, 100 frames
        std::string frames = bench ? "100" : name.substr(4);
        c.width = bench ? 320 : cvid ? 160 : 64;
        c.height = bench ? 240 : cvid ? 120 : 48;
        std::string mov = dir_ + "/" + name + ".mov", raw = dir_ + "/" + name + ".raw",
                    pix = dir_ + "/" + name + ".pix", sizes = dir_ + "/" + name + ".sizes";
        std::string kept = Kept(name + ".mov");
        if (!kept.empty())
            mov = kept;
        std::vector<std::string> make = Ffmpeg();
        std::string src = "testsrc=size=" + std::to_string(c.width) + "x" +
                          std::to_string(c.height) + ":rate=10";
        make.insert(make.end(), {"-f", "lavfi", "-i", src, "-frames:v", frames, "-c:v",
                                 cvid ? "cinepak" : "rpza", "-g", bench ? "12" : "5", mov});
        std::vector<std::string> copy = Ffmpeg();
        copy.insert(copy.end(), {"-i", mov, "-c", "copy", "-f", "rawvideo", raw});
        std::vector<std::string> decode = Ffmpeg();
        decode.insert(decode.end(), {"-i", mov, "-f", "rawvideo", "-pix_fmt",
                                     cvid ? "rgb24" : "rgb555le", pix});
        if ((kept.empty() && Run(make) != 0) || Run(copy) != 0 || Run(decode) != 0 ||
            Run({"ffprobe", "-v", "error", "-show_entries", "packet=size", "-of", "csv=p=0", mov},
                sizes) != 0)
            return c;
        Bytes all = ReadAll(raw), pixels = ReadAll(pix);
        Bytes sizeText = ReadAll(sizes);
        std::istringstream in(std::string(sizeText.begin(), sizeText.end()));
        size_t at = 0, n;
        while (in >> n && at + n <= all.size()) {
            c.frames.emplace_back(all.begin() + (long)at, all.begin() + (long)(at + n));
            at += n;
        }
        if (cvid) {
            c.rgb = pixels;
        } else {
            for (size_t i = 0; i + 1 < pixels.size(); i += 2) {
                unsigned v = pixels[i] | pixels[i + 1] << 8;
                for (unsigned part : {v >> 10 & 31u, v >> 5 & 31u, v & 31u})
                    c.rgb.push_back((unsigned char)(part << 3 | part >> 2));
            }
        }
        if (c.rgb.size() != c.frames.size() * (size_t)c.width * c.height * 3)
            c.frames.clear();
        return c;
    }

    const std::string &Dir() const { return dir_; }

    // Where a stream of File is: kept with the tests or made here.
    std::string Path(const std::string &name) const
    {
        std::string kept = Kept(name);
        return kept.empty() ? dir_ + "/" + name : kept;
    }

private:
    Fixtures()
    {
        const char *tmp = getenv("TMPDIR");
        std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/cl-mpeg-XXXXXX";
        std::vector<char> name(t.begin(), t.end());
        name.push_back(0);
        if (mkdtemp(name.data()))
            dir_ = name.data();
    }
    ~Fixtures()
    {
        if (!dir_.empty())
            Run({"rm", "-rf", dir_});
    }

    // The kept copy of a test stream, "" when there is none (or the
    // program is no test).
    static std::string Kept(const std::string &name)
    {
#ifdef COMPRESS_TESTDATA
        std::string path = std::string(COMPRESS_TESTDATA) + "/mpeg/" + name;
        if (access(path.c_str(), R_OK) == 0)
            return path;
#endif
        (void)name;
        return "";
    }

    static std::vector<std::string> Ffmpeg()
    {
        return {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    }

    const Bytes &Decoded(const std::string &name, const char *what,
                         std::initializer_list<const char *> args)
    {
        std::string key = name + "." + what;
        auto it = files_.find(key);
        if (it != files_.end())
            return it->second;
        Bytes &b = files_[key];
        if (File(name).empty())
            return b;
        std::vector<std::string> cmd = Ffmpeg();
        cmd.insert(cmd.end(), {"-threads", "1", "-i", Path(name)});
        cmd.insert(cmd.end(), args.begin(), args.end());
        cmd.push_back(dir_ + "/" + key);
        if (Run(cmd) == 0)
            b = ReadAll(dir_ + "/" + key);
        return b;
    }

    std::string dir_;
    std::map<std::string, Bytes> files_;
    std::map<std::string, std::string> types_;
    std::map<std::string, Clip> clips_;
};

// Drives one MPEG-1 decoder over a file in memory.  Damaged files are
// driven the same way: every request must end (finished, end of stream or
// a failure), never hang.
struct Puller {
    struct Result {
        bool ok = false;
        bool hung = false;      // no end after 100000 rounds
        int32_t type = 0, finished = 0, endOfStream = 0, reached = 0;
    };

    int scheme;
    const Bytes &file;
    clHandle h = nullptr;
    clBufferHandle ring = nullptr;
    void *start = nullptr;
    size_t bytesRead = 0;
    int rounds = 0;

    Puller(int s, const Bytes &f) : scheme(s), file(f) {}
    ~Puller()
    {
        if (h)
            clCloseDecompressor(h);
    }

    bool Open()
    {
        if (clOpenDecompressor(scheme, &h) < 0)
            return false;
        size_t n = std::min(file.size(), (size_t)clQueryMaxHeaderSize(scheme));
        if (clReadHeader(h, (int32_t)n, file.data()) < 0)
            return false;
        ring = clCreateBuf(h, 2, 1, clGetParam(h, CL_BUFFER_SIZE), &start);
        return ring != nullptr;
    }

    // One round of the feeding loop: the bytes asked for into the ring.
    bool Pull()
    {
        int32_t q[] = {CL_MPEG_WANT_OFFSET, 0, CL_MPEG_WANT_BYTES, 0};
        if (clGetParams(h, q, 4) < 0)
            return false;
        int32_t offset = q[1], wanted = q[3];
        if (wanted <= 0 || offset < 0 || (size_t)offset >= file.size())
            return true;
        size_t n = std::min((size_t)wanted, file.size() - (size_t)offset);
        void *wpos;
        int wrap = 0;
        int room = clQueryFree(ring, (int)n, &wpos, &wrap);
        if (room < 0)
            return false;
        size_t first = std::min(n, (size_t)room);
        size_t second = std::min(n - first, (size_t)wrap);
        memcpy(wpos, file.data() + offset, first);
        memcpy(start, file.data() + offset + first, second);
        bytesRead += first + second;
        return clUpdateHead(ring, (int)(first + second)) >= 0;
    }

    Result Video(int mode, int32_t frame, void *out)
    {
        Result r;
        if (clSetParam(h, CL_MPEG_MODE, mode) < 0 || clSetParam(h, CL_MPEG_FRAME, frame) < 0)
            return r;
        for (rounds = 0; rounds < 100000; rounds++) {
            if (!Pull() || clDecompress(h, 1, 0, nullptr, out) < 0)
                return r;
            int32_t p[] = {CL_FRAME_TYPE, 0, CL_MPEG_FINISHED, 0, CL_MPEG_END_OF_STREAM, 0,
                           CL_MPEG_REACHED, 0};
            if (clGetParams(h, p, 8) < 0)
                return r;
            if (p[3] || p[5]) {
                r = {true, false, p[1], p[3], p[5], p[7]};
                return r;
            }
        }
        r.hung = true;
        return r;
    }

    Result Audio(int32_t first, int32_t count, void *out)
    {
        Result r;
        if (clSetParam(h, CL_MPEG_FRAME, first) < 0 ||
            clSetParam(h, CL_MPEG_FRAME_COUNT, count) < 0)
            return r;
        for (rounds = 0; rounds < 100000; rounds++) {
            if (!Pull() || clDecompress(h, count, 0, nullptr, out) < 0)
                return r;
            int32_t p[] = {CL_MPEG_FINISHED, 0, CL_MPEG_END_OF_STREAM, 0, CL_MPEG_REACHED, 0};
            if (clGetParams(h, p, 6) < 0)
                return r;
            if (p[1] || p[3]) {
                r = {true, false, 0, p[1], p[3], p[5]};
                return r;
            }
        }
        r.hung = true;
        return r;
    }
};

}  // namespace mpegtest

#endif
