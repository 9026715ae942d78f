#include "utils/stacktrace.h"

#include <boost/stacktrace.hpp>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

namespace orv::utils {
namespace {

struct frame_location {
    std::string module;     // the file addr2line reads
    std::uintptr_t offset;  // the address as the file knows it (load bias removed)
};

std::string own_executable() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// Where a frame's address lies: which loaded file, and at which address of that
// file. A position-independent executable and every shared library are loaded
// at a random base; addr2line only knows the addresses in the file, so the
// load bias of the module is taken off.
bool locate(std::uintptr_t address, const std::string& executable, frame_location& location) {
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(address), &info, reinterpret_cast<void**>(&map),
                  RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        return false;
    }
    // The main program's link map has an empty name.
    location.module = (map->l_name == nullptr || map->l_name[0] == '\0') ? executable : map->l_name;
    location.offset = address - static_cast<std::uintptr_t>(map->l_addr);
    return !location.module.empty();
}

std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs addr2line once for the offsets of one module; two lines per offset:
// the function, then "file:line" ("??" where unknown).
std::vector<std::pair<std::string, std::string>> look_up(const std::string& module,
                                                         const std::vector<std::uintptr_t>& offsets) {
    std::ostringstream command;
    command << "addr2line -f -C -e " << shell_quoted(module);
    for (const auto offset : offsets) {
        command << " 0x" << std::hex << offset;
    }
    command << " 2>/dev/null";
    std::vector<std::pair<std::string, std::string>> result;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.str().c_str(), "r"), ::pclose);
    if (!pipe) {
        return result;
    }
    std::vector<std::string> lines;
    std::string line;
    char buffer[1024];
    while (std::fgets(buffer, sizeof(buffer), pipe.get()) != nullptr) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
        result.emplace_back(lines[i], lines[i + 1]);
    }
    return result;
}

} // namespace

std::string stacktrace() {
    const boost::stacktrace::stacktrace trace;
    const std::string executable = own_executable();

    struct frame {
        std::uintptr_t address;
        frame_location location;
        bool located;
        std::string function;
        std::string source;
    };
    std::vector<frame> frames;
    std::map<std::string, std::vector<std::size_t>> frames_of_module;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        frame f{reinterpret_cast<std::uintptr_t>(trace[i].address()), {}, false, {}, {}};
        // Past the first frame the address is a return address: the call is
        // the instruction before it.
        const std::uintptr_t looked_up = (i == 0 || f.address == 0) ? f.address : f.address - 1;
        f.located = looked_up != 0 && locate(looked_up, executable, f.location);
        if (f.located) {
            frames_of_module[f.location.module].push_back(frames.size());
        }
        frames.push_back(std::move(f));
    }
    for (const auto& [module, indices] : frames_of_module) {
        std::vector<std::uintptr_t> offsets;
        for (const auto index : indices) {
            offsets.push_back(frames[index].location.offset);
        }
        const auto found = look_up(module, offsets);
        for (std::size_t k = 0; k < indices.size() && k < found.size(); ++k) {
            frames[indices[k]].function = found[k].first;
            frames[indices[k]].source = found[k].second;
        }
    }

    std::ostringstream out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        out << (i < 10 ? " " : "") << i << "# ";
        const bool named = !f.function.empty() && f.function != "??";
        out << (named ? f.function : std::string("??"));
        if (!f.source.empty() && f.source.rfind("??", 0) != 0) {
            out << " at " << f.source;
        } else if (f.located) {
            out << " in " << f.location.module;
        } else {
            out << " at 0x" << std::hex << f.address << std::dec;
        }
        out << '\n';
    }
    return out.str();
}

} // namespace orv::utils
