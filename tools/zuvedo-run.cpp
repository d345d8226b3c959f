// Calls one exported function of libZuvedo.so the way a host application does: the
// library is loaded at run time, request texts come from files, the result is printed
// and released.

#include "zuvedo.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Tells main how each C argument of an export is taken from the command line and passed on.
enum class Arg {
    Folder,  // a folder path, given as it is
    Mode,    // the application mode text, given as it is
    Text,    // a request text: a file to read, or - for none (NULL)
    Unused,  // not on the command line; the library gets an empty text
    Int,     // an integer
    Path,    // a file path, given as it is
    Os,      // the operating-system name, given as it is
};

// name is matched against the command line and looked up with dlsym. The second member of each
// pair is the placeholder shown in the usage text and in error messages.
struct ExportEntry {
    const char* name;
    std::vector<std::pair<Arg, const char*>> args;  // in the order of the C arguments
};

// Built once, on the first call. Besides matching names, main picks the call form from this table:
// vitToTiff and convertAndExportImage by name, every other export by its number of arguments (4, 5
// or 6). An export with another signature needs its own branch in main.
const std::vector<ExportEntry>& exportsTable() {
    static const std::vector<ExportEntry> table = {
        {"getAutoAnalysisFrameDetection",
         {{Arg::Folder, "FOLDER"}, {Arg::Mode, "MODE"}, {Arg::Unused, ""}, {Arg::Text, "IMAGE_PARAS"}}},
        {"getCustomAnalysisFrame",
         {{Arg::Folder, "FOLDER"}, {Arg::Text, "ANALYSIS_FRAME"}, {Arg::Mode, "MODE"}, {Arg::Unused, ""},
          {Arg::Text, "IMAGE_PARAS"}}},
        {"getUpdateBandDetection",
         {{Arg::Folder, "FOLDER"}, {Arg::Text, "ANALYSIS_FRAME"}, {Arg::Mode, "MODE"}, {Arg::Unused, ""},
          {Arg::Text, "IMAGE_PARAS"}}},
        {"getBandLaneAnalysis",
         {{Arg::Folder, "FOLDER"}, {Arg::Text, "ANALYSIS_FRAME"}, {Arg::Mode, "MODE"}, {Arg::Unused, ""},
          {Arg::Text, "IMAGE_PARAS"}}},
        {"getRegionAnalysis",
         {{Arg::Folder, "FOLDER"}, {Arg::Text, "REGION_LIST"}, {Arg::Mode, "MODE"}, {Arg::Unused, ""},
          {Arg::Text, "IMAGE_PARAS"}, {Arg::Text, "BG_REGION"}}},
        {"getTPNAnalysisData",
         {{Arg::Folder, "FOLDER"}, {Arg::Text, "ANALYSIS_FRAME_LIST"}, {Arg::Mode, "MODE"}, {Arg::Text, "TPN"},
          {Arg::Text, "IMAGE_PARAS"}}},
        {"getRollingBallOnAnalysedData",
         {{Arg::Folder, "FOLDER"}, {Arg::Text, "ANALYSIS_FRAME"}, {Arg::Mode, "MODE"}, {Arg::Unused, ""},
          {Arg::Text, "IMAGE_PARAS"}}},
        {"convertAndExportImage",
         {{Arg::Folder, "FOLDER"},
          {Arg::Text, "ANALYSIS_FRAME_LIST"},
          {Arg::Text, "REGION_LIST"},
          {Arg::Mode, "MODE"},
          {Arg::Unused, ""},
          {Arg::Text, "EXPORT_ATTRIBUTE"},
          {Arg::Text, "IMAGE_PARAS"},
          {Arg::Text, "OVERLAY_LIST"},
          {Arg::Text, "ANNOTATION"},
          {Arg::Int, "BACKGROUND_CORRECTION"},
          {Arg::Text, "TPN_FRAME_LIST"},
          {Arg::Text, "MW_MARKER"},
          {Arg::Text, "HIDDEN_LABELS"},
          {Arg::Os, "OS_NAME"}}},
        {"vitToTiff", {{Arg::Path, "SOURCE"}, {Arg::Path, "DESTINATION"}}},
    };
    return table;
}

// The export lines are generated from the table, leaving out Unused arguments, so the text follows
// any change to it.
std::string usage() {
    std::ostringstream out;
    out << "usage: zuvedo-run [options] EXPORT ARGUMENTS...\n"
           "Loads libZuvedo.so, calls EXPORT with ARGUMENTS, prints its result and releases it.\n"
           "FOLDER, MODE, OS_NAME, SOURCE and DESTINATION are given as they are,\n"
           "BACKGROUND_CORRECTION is an integer; every other argument is a file that holds a\n"
           "JSON request text, or - for none (the library gets NULL).\n"
           "Exit status: 0 on a result, 1 on NULL, \"error\" or -1, 2 on wrong usage,\n"
           "3 when the library or a request file cannot be read.\n"
           "\n"
           "options:\n"
           "  --lib PATH    the library to load (default: $ZUVEDO_LIBRARY, else the one built\n"
           "                beside this program, else libZuvedo.so on the library path)\n"
           "  --out FILE    also write the result text to FILE\n"
           "  --log FILE    send what the library prints to FILE instead of standard output\n"
           "  --quiet       do not print the result text\n"
           "  --help        this text\n"
           "\n"
           "exports:\n";
    for (const ExportEntry& e : exportsTable()) {
        out << "  " << e.name;
        for (const auto& a : e.args)
            if (a.first != Arg::Unused) out << ' ' << a.second;
        out << '\n';
    }
    return out.str();
}

// All usage errors exit 2 and repeat the full usage text.
int usageError(const std::string& message) {
    std::fprintf(stderr, "zuvedo-run: %s\n%s", message.c_str(), usage().c_str());
    return 2;
}

// Reads the file byte for byte. Only a file that cannot be opened counts as a failure.
bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// The order is: a non-empty ZUVEDO_LIBRARY, then the build-time path if it is readable, then the
// bare name, which dlopen searches for on the library path. An empty variable is ignored. A --lib
// option replaces whatever this returns.
std::string defaultLibrary() {
    if (const char* env = std::getenv("ZUVEDO_LIBRARY"))
        if (*env) return env;
#ifdef ZUVEDO_SHARED_LIBRARY
    if (access(ZUVEDO_SHARED_LIBRARY, R_OK) == 0) return ZUVEDO_SHARED_LIBRARY;
#endif
    return "libZuvedo.so";
}

// Sends file descriptor 1 to a file for the duration of the call, so that the library's
// progress lines do not mix with the result.
class StdoutToFile {
public:
    // An empty path leaves standard output alone and ok() false; main checks ok() only when a log
    // file was named. The flush sends output already buffered to the old target before descriptor
    // 1 moves.
    explicit StdoutToFile(const std::string& path) {
        if (path.empty()) return;
        std::fflush(stdout);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;
        saved_ = dup(1);
        if (saved_ < 0 || dup2(fd, 1) < 0) {
            if (saved_ >= 0) close(saved_);
            saved_ = -1;
        }
        // After dup2, descriptor 1 holds its own reference to the file, so fd can be closed here.
        close(fd);
        ok_ = true;
    }
    ~StdoutToFile() { restore(); }
    bool ok() const { return ok_; }
    // The flush sends whatever the library left in stdout's buffer into the log before descriptor
    // 1 is put back. Setting saved_ to -1 makes a second call, such as the destructor's, do
    // nothing.
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }

private:
    // -1 means there is nothing to restore.
    int saved_ = -1;
    bool ok_ = false;
};

using Json4 = decltype(&getAutoAnalysisFrameDetection);
using Json5 = decltype(&getCustomAnalysisFrame);
using Json6 = decltype(&getRegionAnalysis);
using ExportImage = decltype(&convertAndExportImage);
using ToTiff = decltype(&vitToTiff);

}  // namespace

int main(int argc, char** argv) {
    std::string library = defaultLibrary();
    std::string outFile, logFile;
    bool quiet = false;
    int i = 1;
    // Options must come before the export name; the first word that is not an option ends this
    // loop.
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage().c_str(), stdout);
            return 0;
        }
        if (a == "--quiet") {
            quiet = true;
            continue;
        }
        if (a == "--lib" || a == "--out" || a == "--log") {
            if (i + 1 >= argc) return usageError("missing value for " + a);
            (a == "--lib" ? library : a == "--out" ? outFile : logFile) = argv[++i];
            continue;
        }
        // A single-dash word other than -h falls through and is then refused as an unknown export.
        if (a.rfind("--", 0) == 0) return usageError("unknown option " + a);
        break;
    }
    if (i >= argc) return usageError("no export named");
    const std::string name = argv[i++];
    const ExportEntry* entry = nullptr;
    for (const ExportEntry& e : exportsTable())
        if (name == e.name) entry = &e;
    if (!entry) return usageError("unknown export " + name);

    // Only command-line arguments are counted. getAutoAnalysisFrameDetection, for example, takes
    // 3: FOLDER, MODE and IMAGE_PARAS.
    std::size_t wanted = 0;
    for (const auto& a : entry->args)
        if (a.first != Arg::Unused) ++wanted;
    if (static_cast<std::size_t>(argc - i) != wanted)
        return usageError(name + " takes " + std::to_string(wanted) + " arguments, " + std::to_string(argc - i) +
                          " given");

    // Texts keep their storage here; pointers go to the library in C argument order.
    std::vector<std::string> storage;
    // The reserve means the pushes below never reallocate, so the c_str pointers kept in texts
    // stay valid. Moving short strings on a reallocation would leave those pointers dangling.
    storage.reserve(entry->args.size());
    std::vector<const char*> texts;
    int number = 0;
    // texts gets one slot per C argument, at that argument's position. An Unused argument gets a
    // pointer to an empty string, not NULL. An Int gets a NULL slot, with its value kept in
    // number, which convertAndExportImage receives in place of t[9].
    for (const auto& a : entry->args) {
        if (a.first == Arg::Unused) {
            storage.emplace_back();
            texts.push_back(storage.back().c_str());
            continue;
        }
        const std::string given = argv[i++];
        if (a.first == Arg::Int) {
            char* end = nullptr;
            errno = 0;
            const long v = std::strtol(given.c_str(), &end, 10);
            // long may be wider than int, so the value is checked against int's limits before it
            // is narrowed.
            if (errno != 0 || end == given.c_str() || *end != '\0' || v < -2147483647L - 1 || v > 2147483647L)
                return usageError(std::string("bad integer for ") + a.second + ": " + given);
            number = static_cast<int>(v);
            texts.push_back(nullptr);
            storage.emplace_back();
            continue;
        }
        if (a.first == Arg::Text) {
            if (given == "-") {
                storage.emplace_back();
                texts.push_back(nullptr);
                continue;
            }
            std::string content;
            if (!readFile(given, content)) {
                std::fprintf(stderr, "zuvedo-run: cannot read %s (%s)\n", given.c_str(), a.second);
                return 3;
            }
            storage.push_back(content);
        } else {
            storage.push_back(given);
        }
        texts.push_back(storage.back().c_str());
    }

    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here instead of during
    // the call. Loading happens only after all arguments have been checked and read.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "zuvedo-run: cannot load %s: %s\n", library.c_str(), dlerror());
        return 3;
    }
    void* symbol = dlsym(handle, name.c_str());
    if (!symbol) {
        std::fprintf(stderr, "zuvedo-run: %s does not export %s\n", library.c_str(), name.c_str());
        dlclose(handle);
        return 3;
    }

    // result holds the text of the exports that return JSON, and status the integer of the other
    // two; isStatus says which one is reported.
    char* result = nullptr;
    int status = 0;
    bool isStatus = false;
    {
        // The redirect lives only in this block, so standard output is back in place before the
        // report is printed.
        StdoutToFile redirect(logFile);
        if (!logFile.empty() && !redirect.ok()) {
            std::fprintf(stderr, "zuvedo-run: cannot write %s\n", logFile.c_str());
            dlclose(handle);
            return 3;
        }
        const std::vector<const char*>& t = texts;
        if (name == "vitToTiff") {
            isStatus = true;
            status = reinterpret_cast<ToTiff>(symbol)(t[0], t[1]);
        } else if (name == "convertAndExportImage") {
            isStatus = true;
            status = reinterpret_cast<ExportImage>(symbol)(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], number,
                                                           t[10], t[11], t[12], t[13]);
        } else if (t.size() == 4) {
            result = reinterpret_cast<Json4>(symbol)(t[0], t[1], t[2], t[3]);
        } else if (t.size() == 5) {
            result = reinterpret_cast<Json5>(symbol)(t[0], t[1], t[2], t[3], t[4]);
        } else {
            result = reinterpret_cast<Json6>(symbol)(t[0], t[1], t[2], t[3], t[4], t[5]);
        }
        std::fflush(stdout);
    }

    int exitCode = 0;
    // Only -1 counts as failure; any other status exits 0.
    if (isStatus) {
        std::printf("%s returned %d\n", name.c_str(), status);
        exitCode = status == -1 ? 1 : 0;
    } else if (!result) {
        std::printf("%s returned NULL\n", name.c_str());
        exitCode = 1;
    } else if (std::strcmp(result, "error") == 0) {
        // The library's constant failure text: never released.
        std::printf("%s returned \"error\"\n", name.c_str());
        exitCode = 1;
    } else {
        // The --out file is written even when --quiet suppresses printing.
        if (!quiet) std::printf("%s\n", result);
        if (!outFile.empty()) {
            std::ofstream out(outFile, std::ios::binary);
            out << result;
            if (!out) {
                std::fprintf(stderr, "zuvedo-run: cannot write %s\n", outFile.c_str());
                exitCode = 3;
            }
        }
        std::free(result);
    }
    std::fflush(stdout);
    // The library is closed only after the result has been printed, written and freed.
    dlclose(handle);
    return exitCode;
}
