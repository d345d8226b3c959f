#include "Exception.h"

#include <cstdio>
#include <vector>

namespace qxalgo {

Exception::Exception(int code_, const std::string& message_, const std::string& function_,
                     const std::string& file_, int line_)
    : code(code_), message(message_), function(function_), file(file_), line(line_) {
    // The formatted text is bounded like every log line of the library: 64 KiB.
    std::vector<char> buf(65536);
    std::snprintf(buf.data(), buf.size(),
                  "ridovera Error: %s (code: %d) in the function %s of file %s at line %d",
                  message.c_str(), code, function.c_str(), file.c_str(), line);
    text = buf.data();
}

}  // namespace qxalgo
