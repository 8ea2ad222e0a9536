// Rewrites a configuration file for ever, alternating two large contents, for the test that kills it
// in the middle of a save. First it prints the "rig_name" that the file held when it started
// ("-" when the file gave no configuration).

#include <cstdio>
#include <string>

#include "kovrel/base/config.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: config_writer <config.json>\n");
        return 2;
    }
    const std::filesystem::path file = argv[1];
    const kovrel::json::Object loaded = kovrel::load_config(file);
    const kovrel::json::Value* rig = loaded.find("rig_name");
    std::printf("loaded %s\n", rig && rig->is_string() ? rig->as_string().c_str() : "-");
    std::fflush(stdout);

    kovrel::json::Object contents[2];
    const char* rigs[2] = {"IC-7300", "FT-991"};
    for (int i = 0; i < 2; ++i) {
        contents[i].set("rig_name", std::string(rigs[i]));
        // Large enough that one save takes a while.
        contents[i].set("padding", std::string(8 << 20, i == 0 ? 'a' : 'b'));
    }
    for (unsigned n = 0;; ++n) kovrel::save_config(contents[n % 2], file);
}
