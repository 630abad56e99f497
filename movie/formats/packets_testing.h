// Test support of the file readers: a track's sample directory set
// against the packets ffprobe finds in the same file, and ffprobe's frame
// counts.
#ifndef MOVIE_FORMATS_PACKETS_TESTING_H
#define MOVIE_FORMATS_PACKETS_TESTING_H

#include "movie/model/sample_directory.h"
#include "movie/model/track_object.h"
#include "okds/tool_testing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace movietest {

// One sample's data in the file: where it starts, its size, key or not.
struct Packet {
    int64_t pos;
    int32_t size;
    int key;
    bool operator==(const Packet &o) const { return pos == o.pos && size == o.size && key == o.key; }
};

inline std::ostream &operator<<(std::ostream &os, const Packet &p)
{
    return os << "{" << p.pos << "," << p.size << "," << p.key << "}";
}

// ffprobe's packets of one stream of a file (every stream for -1), in file
// order; none when ffprobe cannot run.
inline std::vector<Packet> FfprobePackets(const std::string &file, int stream = -1)
{
    std::vector<Packet> packets;
    std::istringstream lines(ToolOutput({"ffprobe", "-v", "error", "-show_entries",
                                         "packet=stream_index,pos,size,flags", "-of", "csv=p=0",
                                         file}));
    std::string line;
    while (std::getline(lines, line)) {
        Packet p{};
        int index;
        char flags[8] = {0};
        long long pos = 0;
        // ffprobe writes the fields in its own order: size before pos.
        if (sscanf(line.c_str(), "%d,%d,%lld,%7s", &index, &p.size, &pos, flags) == 4 &&
            (stream < 0 || index == stream)) {
            p.pos = pos;
            p.key = flags[0] == 'K';
            packets.push_back(p);
        }
    }
    return packets;
}

// The counts in ffprobe's "codec_type,nb_read_frames" lines (-count_frames,
// csv=p=0) of the first video and the first sound stream; 0 for a kind
// they lack.
inline void FfprobeFrameCounts(const std::string &lines, int *video, int *sound)
{
    std::istringstream in(lines);
    std::string line;
    *video = *sound = 0;
    while (std::getline(in, line)) {
        size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        int n = atoi(line.c_str() + comma + 1);
        if (line.compare(0, comma, "video") == 0 && *video == 0)
            *video = n;
        else if (line.compare(0, comma, "audio") == 0 && *sound == 0)
            *sound = n;
    }
}

// A track's sample directory as packets; with keys false every entry
// counts as a key frame (sound, which ffprobe marks so).
inline std::vector<Packet> DirectoryPackets(mvTrack t, bool keys = true)
{
    std::vector<Packet> out;
    mvDirList *dl = __mvT_DirList(t);
    for (int i = 0; i < __mvDL_GetNumDataIndex(dl); i++) {
        Packet p{};
        EXPECT_EQ(0, __mvDL_DirEntry(dl, i, &p.pos, &p.size, nullptr, nullptr));
        p.key = keys ? __mvDL_DataIsKeyFrame(dl, i) : 1;
        out.push_back(p);
    }
    return out;
}

}  // namespace movietest

#endif
