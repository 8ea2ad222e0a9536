/*
 * Draws the icon from three shapes on a 64-unit grid by point-sampling a coverage test, and writes
 * it as SVG, PNG or ICO without any image library. draw_icon asks is_cyan about sample points in
 * each pixel and blends the background towards cyan by the covered share. encode_png builds its
 * chunks with a CRC-32 and an uncompressed zlib stream. encode_ico stores each picture as a
 * bottom-up DIB, or as PNG at 256.
 */
#include "kovrel/desktop/icon.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace kovrel::desktop {
namespace {

// The shapes on the 64-unit grid, where pixel (x, y) is the unit square from (x, y) to (x + 1, y + 1).
constexpr std::uint32_t BACKGROUND = 0x0e1520;
constexpr std::uint32_t CYAN = 0x00d4ff;
// The ring inscribed in the box of pixels 8..56, 3 pixels wide inside it.
constexpr double RING_CX = 32.5, RING_CY = 32.5, RING_OUTER = 24.5, RING_WIDTH = 3;
// The needle: columns 31..33, rows 12..32.
constexpr double NEEDLE_X0 = 31, NEEDLE_Y0 = 12, NEEDLE_X1 = 34, NEEDLE_Y1 = 33;
// The arrowhead with corners on pixels (32, 8), (28, 16) and (36, 16), those pixels included.
struct Point {
    double x, y;
};
// The corners sit half a pixel beyond the stated pixels. For example, pixel (28, 16) has its
// centre (28.5, 16.5) inside, since the left edge crosses y = 16.5 at x = 28.25.
constexpr std::array<Point, 3> ARROW = {{{32.5, 8}, {28, 17}, {37, 17}}};

// Twice the signed area of a, b, p: its sign tells which side of the line from a to b the point
// lies on.
double cross(Point a, Point b, Point p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

// `stroke` is the width of the ring and the needle: the design's 3 units, or one output pixel when
// that is more, so that a small icon keeps a visible ring.
bool is_cyan(double x, double y, double stroke) {
    // With stroke 3 the ring covers distances 21.5 to 24.5. Pixel (8, 32), whose centre is 24
    // away, is cyan, while pixel (7, 32), 25 away, is not.
    const double d = std::hypot(x - RING_CX, y - RING_CY);
    if (d <= RING_OUTER && d >= RING_OUTER - stroke) return true;
    // The needle stays centred on x = 32.5 as stroke widens: stroke 3 gives x 31 to 34, and stroke
    // 4 gives 30.5 to 34.5.
    const double needle_x0 = (NEEDLE_X0 + NEEDLE_X1 - stroke) / 2;
    if (x >= needle_x0 && x <= needle_x0 + stroke && y >= NEEDLE_Y0 && y <= NEEDLE_Y1) return true;
    const Point p{x, y};
    const double c0 = cross(ARROW[0], ARROW[1], p), c1 = cross(ARROW[1], ARROW[2], p), c2 = cross(ARROW[2], ARROW[0], p);
    // All three signs alike means inside, whichever way the corners run; a zero puts points on an
    // edge inside.
    return (c0 <= 0 && c1 <= 0 && c2 <= 0) || (c0 >= 0 && c1 >= 0 && c2 >= 0);
}

std::uint8_t channel(std::uint32_t rgb, int shift) { return static_cast<std::uint8_t>((rgb >> shift) & 0xff); }

// Little-endian, as the ICO and DIB headers need; put_u32_be gives PNG's big-endian order.
void put_u16(std::string& out, unsigned v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void put_u32(std::string& out, std::uint32_t v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}
void put_u32_be(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

std::uint32_t crc32(const std::string& data, std::size_t from) {
    // The table for the reflected polynomial 0xEDB88320 is built once, on first use.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    // Covers data from `from` to the end; put_chunk passes the position of the chunk type, so the
    // length field is left out, as PNG requires.
    for (std::size_t i = from; i < data.size(); ++i) c = table[(c ^ static_cast<std::uint8_t>(data[i])) & 0xff] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put_chunk(std::string& out, const char* type, const std::string& body) {
    // The length counts the body only, not the type or the CRC.
    put_u32_be(out, static_cast<std::uint32_t>(body.size()));
    const std::size_t start = out.size();
    out += type;
    out += body;
    put_u32_be(out, crc32(out, start));
}

// A zlib stream of stored (uncompressed) blocks: icons are small, and this needs no library.
std::string zlib_stored(const std::string& data) {
    // 0x78 0x01 is a deflate header with a 32 KiB window whose check bits make 0x7801 a multiple
    // of 31.
    std::string out("\x78\x01", 2);
    std::size_t pos = 0;
    // A do-while loop, so that empty data still yields one final block of length 0.
    do {
        const std::size_t len = std::min<std::size_t>(data.size() - pos, 65535);
        // Each stored block starts with one byte holding BFINAL (set on the last block) and type
        // 00, followed by LEN and its complement NLEN; a block holds at most 65535 bytes.
        out += static_cast<char>(pos + len == data.size() ? 1 : 0);
        put_u16(out, static_cast<unsigned>(len));
        put_u16(out, static_cast<unsigned>(~len & 0xffff));
        out.append(data, pos, len);
        pos += len;
    } while (pos < data.size());
    // The Adler-32 of the uncompressed data closes the stream, in big-endian order.
    std::uint32_t a = 1, b = 0;
    for (char ch : data) {
        a = (a + static_cast<std::uint8_t>(ch)) % 65521;
        b = (b + a) % 65521;
    }
    put_u32_be(out, (b << 16) | a);
    return out;
}

// The DIB of an icon entry: a 32-bit colour bitmap (bottom-up, BGRA) and an all-zero AND mask.
std::string ico_bitmap(const IconPicture& picture) {
    const int n = picture.size;
    std::string out;
    put_u32(out, 40);
    put_u32(out, static_cast<std::uint32_t>(n));
    put_u32(out, static_cast<std::uint32_t>(2 * n));  // colour and mask, one above the other
    put_u16(out, 1);
    put_u16(out, 32);
    // Compression, image size, both resolutions and both colour counts, all zero.
    for (int i = 0; i < 6; ++i) put_u32(out, 0);
    // Rows are written bottom to top, each pixel as B, G, R and an opaque alpha.
    for (int y = n - 1; y >= 0; --y)
        for (int x = 0; x < n; ++x) {
            const auto px = picture.at(x, y);
            out += static_cast<char>(px[2]);
            out += static_cast<char>(px[1]);
            out += static_cast<char>(px[0]);
            out += static_cast<char>(0xff);
        }
    // Mask rows are padded to 32 bits, so 48 pixels take (48 + 31) / 32 × 4 = 8 bytes a row; an
    // all-zero mask leaves every pixel shown.
    const std::size_t mask_row = static_cast<std::size_t>((n + 31) / 32 * 4);
    out.append(mask_row * static_cast<std::size_t>(n), '\0');
    return out;
}

}  // namespace

IconPicture make_icon() { return draw_icon(IconPicture::SIZE); }

IconPicture draw_icon(int size) {
    if (size < 1) throw std::invalid_argument("icon size must be positive");
    IconPicture picture(size);
    // At its own size the picture keeps the hard edges of its design: one sample at each pixel's
    // centre. Scaled, 8 × 8 samples a pixel give its covered share.
    const int samples = size == IconPicture::SIZE ? 1 : 8;
    // Sample positions are output pixels times scale, placed on the design grid: at size 16, scale
    // is 4 and stroke is max(3, 4) = 4.
    const double scale = static_cast<double>(IconPicture::SIZE) / size;
    const double stroke = std::max(RING_WIDTH, scale);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int hits = 0;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx)
                    hits += is_cyan((x + (sx + 0.5) / samples) * scale, (y + (sy + 0.5) / samples) * scale, stroke);
            const double share = static_cast<double>(hits) / (samples * samples);
            const auto i = static_cast<std::size_t>((y * size + x) * 3);
            for (int c = 0; c < 3; ++c) {
                // c = 0, 1, 2 takes red, green and blue at shifts 16, 8 and 0. A half-covered
                // pixel gets red 14 + 0.5 × (0 − 14) = 7.
                const int shift = 16 - 8 * c;
                const double mixed = channel(BACKGROUND, shift) + share * (channel(CYAN, shift) - channel(BACKGROUND, shift));
                picture.rgb[i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::lround(mixed));
            }
        }
    return picture;
}

std::string icon_svg() {
    auto colour = [](std::uint32_t rgb) {
        static constexpr char HEX[] = "0123456789abcdef";
        std::string text = "#";
        // Six hex digits, from the top nibble of the 24-bit colour down.
        for (int shift = 20; shift >= 0; shift -= 4) text += HEX[(rgb >> shift) & 0xf];
        return text;
    };
    auto num = [](double v) {
        // to_string gives six decimals; trailing zeros and then a bare point are cut, so 32.500000
        // becomes 32.5 and 3.000000 becomes 3.
        std::string text = std::to_string(v);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
        return text;
    };
    const std::string cyan = colour(CYAN);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n";
    svg += "  <rect width=\"64\" height=\"64\" fill=\"" + colour(BACKGROUND) + "\"/>\n";
    // An SVG stroke is centred on its radius, so r = 24.5 − 1.5 = 23 covers 21.5 to 24.5, the same
    // band is_cyan uses.
    svg += "  <circle cx=\"" + num(RING_CX) + "\" cy=\"" + num(RING_CY) + "\" r=\"" + num(RING_OUTER - RING_WIDTH / 2) +
           "\" fill=\"none\" stroke=\"" + cyan + "\" stroke-width=\"" + num(RING_WIDTH) + "\"/>\n";
    svg += "  <rect x=\"" + num(NEEDLE_X0) + "\" y=\"" + num(NEEDLE_Y0) + "\" width=\"" + num(NEEDLE_X1 - NEEDLE_X0) +
           "\" height=\"" + num(NEEDLE_Y1 - NEEDLE_Y0) + "\" fill=\"" + cyan + "\"/>\n";
    svg += "  <polygon points=\"";
    for (std::size_t i = 0; i < ARROW.size(); ++i) svg += (i ? " " : "") + num(ARROW[i].x) + "," + num(ARROW[i].y);
    svg += "\" fill=\"" + cyan + "\"/>\n</svg>\n";
    return svg;
}

std::string encode_png(const IconPicture& picture) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32_be(header, static_cast<std::uint32_t>(picture.size));
    put_u32_be(header, static_cast<std::uint32_t>(picture.size));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    put_chunk(out, "IHDR", header);
    std::string raw;
    // Each raw row is one filter byte followed by size × 3 bytes: 64 × (1 + 192) = 12352 bytes,
    // which fits in one stored block.
    const auto row = static_cast<std::size_t>(picture.size * 3);
    for (std::size_t y = 0; y < static_cast<std::size_t>(picture.size); ++y) {
        raw += '\0';  // no filter
        raw.append(reinterpret_cast<const char*>(picture.rgb.data() + y * row), row);
    }
    put_chunk(out, "IDAT", zlib_stored(raw));
    put_chunk(out, "IEND", "");
    return out;
}

std::string encode_ico(const std::vector<IconPicture>& pictures) {
    std::vector<std::string> images;
    for (const auto& picture : pictures) {
        if (picture.size > 256) throw std::invalid_argument("an icon entry holds at most 256 pixels a side");
        images.push_back(picture.size == 256 ? encode_png(picture) : ico_bitmap(picture));
    }
    std::string out;
    put_u16(out, 0);
    put_u16(out, 1);  // icon
    put_u16(out, static_cast<unsigned>(pictures.size()));
    // Image data starts after the 6-byte header and 16 bytes of directory per picture, so three
    // pictures put the first image at 54.
    auto offset = static_cast<std::uint32_t>(6 + 16 * pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        // A side byte of 0 means 256.
        const auto side = static_cast<char>(pictures[i].size == 256 ? 0 : pictures[i].size);
        out += side;
        out += side;
        out += '\0';  // no palette
        out += '\0';
        put_u16(out, 1);   // planes
        put_u16(out, 32);  // bits per pixel
        put_u32(out, static_cast<std::uint32_t>(images[i].size()));
        put_u32(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images) out += image;
    return out;
}

void write_icon_png(const std::filesystem::path& file) {
    const std::string bytes = encode_png(make_icon());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checking after close catches a failed open, write or flush alike.
    if (!out) throw std::runtime_error("icon " + file.string() + ": cannot be written");
}

}  // namespace kovrel::desktop
