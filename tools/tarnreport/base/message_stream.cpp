#include "base/message_stream.h"

#include <unistd.h>

namespace tarn::tool {

namespace {
// Back to the start of the line, and the line cleared from there.
constexpr std::string_view kEraseLine = "\r\033[K";
}  // namespace

void MessageStream::EraseProgress() {
    if (!showing_)
        return;
    std::fwrite(kEraseLine.data(), 1, kEraseLine.size(), stream_);
    showing_ = false;
}

// After the final message the process is ending: what its other threads still say (a step that
// failed because the interruption removed its folder) would only follow the reason with noise.
void MessageStream::Write(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_)
        return;
    const bool redraw = showing_;
    EraseProgress();
    std::fwrite(text.data(), 1, text.size(), stream_);
    if (redraw) {
        std::fwrite(progress_.data(), 1, progress_.size(), stream_);
        showing_ = true;
    }
    std::fflush(stream_);
}

void MessageStream::WriteFinal(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    EraseProgress();
    ended_ = true;
    std::fwrite(text.data(), 1, text.size(), stream_);
    std::fflush(stream_);
}

void MessageStream::ShowProgress(std::string_view line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!terminal_ || ended_)
        return;
    progress_ = line;
    std::fwrite(kEraseLine.data(), 1, kEraseLine.size(), stream_);
    std::fwrite(progress_.data(), 1, progress_.size(), stream_);
    showing_ = true;
    std::fflush(stream_);
}

void MessageStream::EndProgress() {
    std::lock_guard<std::mutex> lock(mutex_);
    EraseProgress();
    std::fflush(stream_);
}

MessageStream &StandardError() {
    static MessageStream stream(stderr, ::isatty(STDERR_FILENO) == 1);
    return stream;
}

}  // namespace tarn::tool
