// Standard error as a run uses it: messages, and on a terminal one progress line redrawn in
// place. A message never lands on the end of the progress line: the line is erased before the
// message and drawn again after it. Everything a run writes to standard error while a progress
// line may show goes through here; all calls are safe from any thread.
#ifndef TARN_TOOL_MESSAGE_STREAM_H
#define TARN_TOOL_MESSAGE_STREAM_H

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace tarn::tool {

class MessageStream {
  public:
    // Writes to stream; terminal says whether a terminal shows it (only then is a progress line
    // drawn).
    MessageStream(FILE *stream, bool terminal) : stream_(stream), terminal_(terminal) {}
    MessageStream(const MessageStream &) = delete;
    MessageStream &operator=(const MessageStream &) = delete;

    bool Terminal() const { return terminal_; }

    // Writes a message that ends with a line break; a progress line shown is erased first and
    // drawn again after it.
    void Write(std::string_view text);
    // Writes a message after which no progress line is drawn again (the process is ending):
    // the line shown is erased, and nothing more is written.
    void WriteFinal(std::string_view text);

    // Draws line in place of the progress line shown; nothing when the stream is no terminal.
    void ShowProgress(std::string_view line);
    // Erases the progress line, if one shows.
    void EndProgress();

  private:
    void EraseProgress();

    std::mutex mutex_;
    FILE *stream_;
    const bool terminal_;
    bool showing_ = false;  // a progress line is on the terminal now
    bool ended_ = false;    // the last message is out: no more progress
    std::string progress_;  // the progress line shown
};

// The process's standard error.
MessageStream &StandardError();

}  // namespace tarn::tool

#endif
