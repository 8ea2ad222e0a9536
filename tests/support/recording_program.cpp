/*
 * Reads the ".args" file beside a recording program line by line; a missing file gives an empty
 * list.
 */
#include "support/recording_program.hpp"

#include <fstream>

namespace kovrel::testing {

std::vector<std::string> recorded_args(const std::filesystem::path& program) {
    std::vector<std::string> args;
    std::ifstream in(program.string() + ".args", std::ios::binary);
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
}

}  // namespace kovrel::testing
