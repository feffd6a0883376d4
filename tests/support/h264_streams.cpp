/*
 * Loads a source clip and its coded form, so tests can compare decoded pictures with the
 * originals. load_h264_stream rebuilds each Y4M frame as NV12 and hands the .264 bytes to
 * split_access_units, which groups them into packets. h264_source_rgb then converts one stored
 * picture, and mean_rgb_difference gives a single score for two such pictures. A failed load comes
 * back as a stream with no pictures and no packets.
 */
#include "support/h264_streams.h"

#include <cstdlib>

#include "ground/files.h"
#include "host/yuv.h"

namespace vantrel::testing {

std::vector<std::vector<std::uint8_t>> split_access_units(const std::vector<std::uint8_t>& b) {
    std::vector<std::size_t> starts;
    // Finds the 00 00 01 start codes that have at least one byte after them. A zero just before
    // belongs to the four-byte form: for 00 00 00 01 the match is at i = 1 and the recorded start
    // is 0.
    for (std::size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) starts.push_back(i > 0 && b[i - 1] == 0 ? i - 1 : i);
    std::vector<std::vector<std::uint8_t>> units;
    std::vector<std::uint8_t> current;
    bool has_slice = false;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t begin = starts[k], end = k + 1 < starts.size() ? starts[k + 1] : b.size();
        std::size_t type_at = begin;
        while (b[type_at] == 0) ++type_at;
        // The low five bits of the byte after the start code are the NAL type: 0x65 gives 5, an
        // IDR slice, and 0x67 gives 7, a sequence parameter set.
        const int type = type_at + 1 < b.size() ? b[type_at + 1] & 0x1F : 0;
        const bool slice = type == 1 || type == 5;
        // Types 7 8 5 1 1 become three units: {7 8 5}, {1} and {1}. Parameter sets before a slice
        // stay with it because has_slice is still false.
        if (has_slice && (slice || type == 6 || type == 7 || type == 8 || type == 9)) {
            units.push_back(std::move(current));
            current.clear();
            has_slice = false;
        }
        current.insert(current.end(), b.begin() + static_cast<std::ptrdiff_t>(begin),
                       b.begin() + static_cast<std::ptrdiff_t>(end));
        has_slice = has_slice || slice;
    }
    // No later NAL closes the last unit, so it is added here.
    if (!current.empty()) units.push_back(std::move(current));
    return units;
}

H264Stream load_h264_stream(const std::string& dir, const std::string& name) {
    H264Stream s;
    if (dir.empty()) return s;
    auto y4m = read_file(dir + "/" + name + ".y4m");
    auto h264 = read_file(dir + "/" + name + ".264");
    // The 80-byte minimum keeps the header copy below inside the file.
    if (!y4m || !h264 || y4m->size() < 80) return s;
    const std::string head(y4m->begin(), y4m->begin() + 80);
    const std::size_t w_at = head.find(" W"), h_at = head.find(" H"), end = head.find('\n');
    if (w_at == std::string::npos || h_at == std::string::npos || end == std::string::npos) return s;
    s.coded_width = static_cast<std::uint32_t>(std::strtoul(head.c_str() + w_at + 2, nullptr, 10));
    s.coded_height = static_cast<std::uint32_t>(std::strtoul(head.c_str() + h_at + 2, nullptr, 10));
    // 4:2:0 has two chroma planes of a quarter of the luma size: 1920x1080 gives 2073600 luma
    // bytes, 518400 per chroma plane and 3110400 in all.
    const std::size_t luma = std::size_t{s.coded_width} * s.coded_height, quarter = luma / 4;
    std::size_t at = end + 1;
    // Runs only while a whole frame is left, so a cut-off last frame is dropped.
    while (at + 6 + luma * 3 / 2 <= y4m->size()) {
        at += 6;  // "FRAME\n"
        const std::uint8_t* p = y4m->data() + at;
        std::vector<std::uint8_t> nv12(p, p + luma);
        nv12.resize(luma * 3 / 2);
        // Y4M stores all U then all V, while NV12 wants them in pairs: U0 U1 V0 V1 becomes U0 V0
        // U1 V1.
        for (std::size_t i = 0; i < quarter; ++i) {
            nv12[luma + 2 * i] = p[luma + i];
            nv12[luma + 2 * i + 1] = p[luma + quarter + i];
        }
        s.pictures.push_back(std::move(nv12));
        at += luma * 3 / 2;
    }
    s.packets = split_access_units(*h264);
    return s;
}

std::vector<std::uint32_t> h264_source_rgb(const H264Stream& s, std::size_t index, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint32_t> out(std::size_t{w} * h);
    // at() throws when the index is past the last picture.
    nv12_to_rgb_reference(s.pictures.at(index), {s.coded_width, s.coded_height}, out.data(), w, h);
    return out;
}

double mean_rgb_difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    // Pictures that cannot be compared get a score far above the real maximum of 255, so a check
    // for a small difference fails.
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int shift : {0, 8, 16}) sum += std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF));
    return sum / (3.0 * static_cast<double>(a.size()));
}

}  // namespace vantrel::testing
