// Writes the program's icon files from the picture that the tray draws: the Windows application
// icon, and the freedesktop icon theme's PNG sizes and SVG. A program of the build machine, also in
// a cross build.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kovrel/desktop/icon.hpp"

namespace {

namespace fs = std::filesystem;
using kovrel::desktop::draw_icon;

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error(file.string() + ": cannot be written");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    try {
        const fs::path out = argv[1];
        std::vector<kovrel::desktop::IconPicture> entries;
        for (int size : {16, 20, 24, 32, 48, 64, 256}) entries.push_back(draw_icon(size));
        write(out / "kovrel.ico", kovrel::desktop::encode_ico(entries));
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            const std::string folder = std::to_string(size) + "x" + std::to_string(size);
            write(out / "hicolor" / folder / "apps" / "kovrel.png", kovrel::desktop::encode_png(draw_icon(size)));
        }
        write(out / "hicolor" / "scalable" / "apps" / "kovrel.svg", kovrel::desktop::icon_svg());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
