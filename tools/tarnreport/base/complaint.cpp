/*
 * Builds a complaint in one string, the command name held in a function-local static followed by
 * the formatted text, and hands it to the message stream in a single write.
 */
#include "base/complaint.h"

#include <cstdarg>
#include <cstdio>

#include "base/message_stream.h"

namespace tarn::tool {
namespace {

std::string &Name() {
    static std::string name = "tarnreport";
    return name;
}

}  // namespace

void SetCommandName(const std::string &name) {
    Name() = name;
}

const std::string &CommandName() {
    return Name();
}

void Complain(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // Measuring uses up a va_list, so that pass gets a copy.
    va_list counting;
    va_copy(counting, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    std::string message = CommandName() + ": ";
    if (length > 0) {
        const size_t start = message.size();
        // One byte extra, because vsnprintf also writes a terminating null; the last resize cuts
        // it off.
        message.resize(start + static_cast<size_t>(length) + 1);
        std::vsnprintf(message.data() + start, static_cast<size_t>(length) + 1, format, arguments);
        message.resize(start + static_cast<size_t>(length));
    }
    va_end(arguments);
    StandardError().Write(message);
}

}  // namespace tarn::tool
