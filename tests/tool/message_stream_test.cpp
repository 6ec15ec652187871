// Messages and the progress line on one stream: on a terminal a message never lands on the end
// of the progress line; elsewhere the stream carries the messages alone.
#include "base/message_stream.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tarn::tool::MessageStream;

// A stream in memory; text() is what was written so far.
class MemoryStream {
  public:
    MemoryStream() : file_(open_memstream(&buffer_, &size_)) {}
    ~MemoryStream() {
        std::fclose(file_);
        std::free(buffer_);
    }
    FILE *file() const { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

  private:
    char *buffer_ = nullptr;
    size_t size_ = 0;
    FILE *file_;
};

constexpr const char *kErase = "\r\033[K";

TEST(MessageStreamTest, MessagesOnATerminalEraseTheProgressLineAndDrawItAgain) {
    MemoryStream memory;
    MessageStream stream(memory.file(), true);
    stream.Write("tarnreport: before\n");
    stream.ShowProgress("scanning: 1 file");
    stream.ShowProgress("scanning: 2 files");
    stream.Write("tarnreport: cannot read /a: Permission denied\n");
    stream.ShowProgress("scanning: 3 files");
    stream.EndProgress();
    stream.Write("tarnreport: after\n");
    EXPECT_EQ(memory.text(), std::string("tarnreport: before\n") + kErase + "scanning: 1 file" +
                                 kErase + "scanning: 2 files" + kErase +
                                 "tarnreport: cannot read /a: Permission denied\n" +
                                 "scanning: 2 files" + kErase + "scanning: 3 files" + kErase +
                                 "tarnreport: after\n");
}

TEST(MessageStreamTest, WithoutATerminalOnlyMessagesAreWritten) {
    MemoryStream memory;
    MessageStream stream(memory.file(), false);
    stream.ShowProgress("scanning: 1 file");
    stream.Write("tarnreport: note: one\n");
    stream.EndProgress();
    stream.WriteFinal("\ntarnreport: interrupted by SIGINT\n");
    EXPECT_EQ(memory.text(), "tarnreport: note: one\n\ntarnreport: interrupted by SIGINT\n");
}

// An interruption's message is the last word: the run's own thread may still fail a step whose
// folder the clean-up removed, and say so.
TEST(MessageStreamTest, AFinalMessageEndsTheOutputForGood) {
    MemoryStream memory;
    MessageStream stream(memory.file(), true);
    stream.ShowProgress("duplicates, comparing samples: 5 files");
    stream.WriteFinal("\ntarnreport: interrupted by SIGTERM\n");
    stream.ShowProgress("duplicates, comparing samples: 6 files");
    stream.Write("tarnreport: writing the report page failed: No such file or directory\n");
    stream.EndProgress();
    EXPECT_EQ(memory.text(), std::string(kErase) + "duplicates, comparing samples: 5 files" +
                                 kErase + "\ntarnreport: interrupted by SIGTERM\n");
}

// Messages from several threads while the line is redrawn: each arrives whole, on a line of its
// own, and the output ends with the last progress line drawn after the last message.
TEST(MessageStreamTest, MessagesFromThreadsNeverLandOnTheProgressLine) {
    MemoryStream memory;
    MessageStream stream(memory.file(), true);
    constexpr int kWriters = 4;
    constexpr int kMessages = 200;
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        writers.emplace_back([&stream, writer] {
            for (int i = 0; i < kMessages; ++i)
                stream.Write("tarnreport: message " + std::to_string(writer) + "\n");
        });
    }
    std::thread progress([&stream] {
        for (int i = 0; i < kWriters * kMessages; ++i)
            stream.ShowProgress("scanning: " + std::to_string(i));
    });
    for (std::thread &writer : writers)
        writer.join();
    progress.join();
    stream.EndProgress();
    const std::string text = memory.text();
    int messages = 0;
    for (size_t at = text.find("tarnreport: "); at != std::string::npos;
         at = text.find("tarnreport: ", at + 1)) {
        ++messages;
        const bool lineStart =
            at == 0 || text[at - 1] == '\n' || (at >= 4 && text.compare(at - 4, 4, kErase) == 0);
        ASSERT_TRUE(lineStart) << "message at " << at << " follows: "
                               << text.substr(at < 40 ? 0 : at - 40, at < 40 ? at : 40);
        const size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(at, end - at);
        EXPECT_EQ(line.rfind("tarnreport: message ", 0), 0u) << line;
        EXPECT_EQ(line.size(), std::string("tarnreport: message 0").size()) << line;
    }
    EXPECT_EQ(messages, kWriters * kMessages);
    const size_t lastErase = text.rfind(kErase);
    EXPECT_EQ(lastErase, text.size() - 4) << "the progress line is erased at the end";
}

}  // namespace
