/*
 * Draws small pictures into an in-memory RGB buffer and compresses them to JPEG bytes, returned as
 * a string. Both makers fill a Picture pixel by pixel through Set() and hand it to Encode(), the
 * one place that talks to libjpeg. Nothing is random or shared between calls: the same text gives
 * the same pixels.
 */
#include "tests/fakesite/Images.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace fakesite::detail {

namespace {

struct Picture {
    int width;
    int height;
    std::vector<unsigned char> rgb;  // width * height * 3

    // Points outside the picture are dropped, so drawing loops may run over an edge. Rows follow
    // each other from the top: at width 96, x 2 and y 1 is pixel 98, which starts at byte 294.
    void Set(int x, int y, unsigned char r, unsigned char g, unsigned char b) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
};

std::string Encode(const Picture& picture, int quality) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(picture.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults are derived from in_color_space, so this comes after the colour fields and
    // before the quality.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(&picture.rgb[static_cast<std::size_t>(info.next_scanline) * picture.width * 3]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // buffer and size are final only after jpeg_finish_compress(). libjpeg allocated the memory
    // with malloc, so it is copied out and then freed here.
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

// 5 x 7 glyphs of the digits, one row per byte, bit 4 the left column.
constexpr uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

}  // namespace

std::string MakeThumbnailJpeg(std::string_view item) {
    // FNV-1a over the item number; its three low bytes give the base red, green and blue.
    uint32_t hash = 2166136261u;
    for (unsigned char c : item) hash = (hash ^ c) * 16777619u;
    Picture p{96, 72, std::vector<unsigned char>(96 * 72 * 3)};
    const int r0 = static_cast<int>(hash & 0xFF), g0 = static_cast<int>((hash >> 8) & 0xFF),
              b0 = static_cast<int>((hash >> 16) & 0xFF);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.Set(x, y, static_cast<unsigned char>((r0 + x) & 0xFF), static_cast<unsigned char>((g0 + y * 2) & 0xFF),
                  static_cast<unsigned char>((b0 + x + y) & 0xFF));
    for (int y = 20; y < 52; ++y)
        for (int x = 30; x < 66; ++x) p.Set(x, y, 240, 240, 240);
    return Encode(p, 80);
}

std::string MakeBotImageJpeg(std::string_view text) {
    Picture p{200, 60, std::vector<unsigned char>(200 * 60 * 3, 235)};
    uint32_t noise = 12345u;
    for (int i = 0; i < 600; ++i) {
        noise = noise * 1103515245u + 12345u;
        p.Set(static_cast<int>((noise >> 8) % 200), static_cast<int>((noise >> 20) % 60), 120, 120, 160);
    }
    const int scale = 5;
    int x0 = 12;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            const auto& glyph = kDigits[c - '0'];
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (glyph[row] & (0x10 >> col))
                        for (int dy = 0; dy < scale; ++dy)
                            for (int dx = 0; dx < scale; ++dx)
                                p.Set(x0 + col * scale + dx, 12 + row * scale + dy, 30, 30, 90);
        }
        // Each character takes 34 pixels, drawn or not: one that is no digit leaves a gap. Five
        // digits end at x 172; a sixth would start at 182 and lose its right edge in Set().
        x0 += 6 * scale + 4;
    }
    return Encode(p, 85);
}

}  // namespace fakesite::detail
